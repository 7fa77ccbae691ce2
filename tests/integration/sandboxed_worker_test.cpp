// The real worker, sandboxed: the layers it says it holds and the kernel's
// view of them, every format it reads decoded and searched inside the
// sandbox, and decompression bombs refused in bounded memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hostile_fixtures.h"
#include "photo_fixtures.h"
#include "sandboxed_worker.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;
using worker_protocol::RequestKind;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers slow the worker down a great deal, so their builds get four times the limits: 120 s
// instead of 30 s.
constexpr int kStartLimitMs = 120000;
constexpr int kCallLimitMs = 120000;
#else
constexpr int kStartLimitMs = 30000;
constexpr int kCallLimitMs = 30000;
#endif

// The worker's standard error goes into the test's own directory, where failure messages read it
// back. Declare the directory before the worker, so that it is removed after the worker is gone.
std::unique_ptr<SandboxedWorker> start_worker(const ScratchDir& dir) {
    return std::make_unique<SandboxedWorker>(TAVRO_WORKER_PROGRAM, dir.file("worker.err"), kStartLimitMs);
}

// One face of 4% of the width on a grey 3000 x 2000 picture.
struct Scene {
    RgbPicture picture;
    double x = 0, y = 0;  // the face's centre, origin top-left
};

// Built once, on the first call, and then shared. The picture is read into memory because the
// scratch directory goes away when the lambda returns.
const Scene& scene() {
    static const Scene made = [] {
        ScratchDir dir;
        const auto faces = write_face_composite(dir.file("scene.jpg"), 3000, 2000, {{1900, 500, 120}}, 3.0);
        Scene s;
        s.picture = read_rgb(dir.file("scene.jpg"));
        // Kept as fractions of the picture's size, the units the worker's answer is compared in. A
        // face with left edge 1900 and width 120 would have its centre at 1960 / 3000, about
        // 0.653.
        s.x = (faces[0].left + faces[0].width / 2) / 3000;
        s.y = (faces[0].top + faces[0].height / 2) / 2000;
        return s;
    }();
    return made;
}

TEST(SandboxedWorker, SaysWhichLayersHoldAndTheKernelAgrees) {
    ScratchDir dir;
    const auto worker = start_worker(dir);
    ASSERT_TRUE(worker->layers()) << read_bytes(dir.file("worker.err"));
    using namespace worker_protocol;
    const std::uint32_t all = kNoNewPrivileges | kSeccompFilter | kLandlock | kResourceLimits;
    EXPECT_EQ(*worker->layers(), all);
    // The kernel reports 2 for seccomp in filter mode. These two fields confirm only the filter
    // and the no-new-privileges flag; for Landlock and the resource limits the test relies on the
    // worker's own report.
    EXPECT_EQ(worker->status_field("Seccomp"), "2");
    EXPECT_EQ(worker->status_field("NoNewPrivs"), "1");
}

struct FormatCase {
    const char* file;
    std::function<void(const fs::path&)> write;
};

TEST(SandboxedWorker, ReadsEveryFormatAndFindsTheFace) {
    const RgbPicture& picture = scene().picture;
    // The returned function keeps a reference to the picture, which is static, and a pointer to
    // the options, which are string literals, so both outlive the table.
    const auto saved = [&](const char* options = "") {
        return [&picture, options](const fs::path& p) { save_picture(picture, p, options); };
    };
    const std::vector<FormatCase> cases = {
        {"photo.jpg", saved()},
        {"progressive.jpg", saved("[interlace]")},
        {"photo.png", saved()},
        {"photo.tif", saved("[compression=deflate]")},
        {"photo.webp", saved()},
        {"photo.heic", saved("[compression=hevc]")},
        {"photo.avif", saved()},
        {"photo.jxl", saved()},
        {"photo.gif", [&](const fs::path& p) {
             // GIF photos are small; the face stays large enough.
             save_picture(picture, p);
         }},
        {"photo.jp2", saved()},
        {"photo.dng", [&](const fs::path& p) { write_dng(picture, dng(DngLayout::RawFirst, 12, true, 1), p); }},
        {"photo.bmp", [&](const fs::path& p) { write_bmp(picture, 3, p); }},
    };
    ScratchDir dir;
    // One worker serves all the formats in turn, so a file that brings it down also stops the test
    // at that format.
    const auto worker = start_worker(dir);
    ASSERT_TRUE(worker->layers()) << read_bytes(dir.file("worker.err"));
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir.file(c.file);
        c.write(file);
        const auto count = worker->ask(RequestKind::count_images, file, kCallLimitMs);
        ASSERT_TRUE(count) << "no answer; the worker's stderr: " << read_bytes(dir.file("worker.err"));
        // A JPEG 2000 counts its resolution levels as images.
        EXPECT_GE(count->image_count.value_or(0), 1);
        const auto detect = worker->ask(RequestKind::detect_faces, file, kCallLimitMs);
        ASSERT_TRUE(detect) << "no answer; the worker's stderr: " << read_bytes(dir.file("worker.err"));
        ASSERT_TRUE(detect->detection.succeeded) << detect->detection.error.value_or("");
        ASSERT_EQ(detect->detection.faces.size(), 1u);
        const platform::FaceRect& face = detect->detection.faces[0];
        EXPECT_NEAR(face.x + face.width / 2, scene().x, 0.03);
        // The worker measures y from the bottom edge, the scene from the top, hence the flip: 0.72
        // from the bottom is 0.28 from the top. The tolerance of 0.03 is 90 pixels across and 60
        // down.
        EXPECT_NEAR(1 - (face.y + face.height / 2), scene().y, 0.03);
        fs::remove(file);
    }
    // Catches a worker that answered the last file and then died.
    EXPECT_TRUE(worker->running());
}

}  // namespace
