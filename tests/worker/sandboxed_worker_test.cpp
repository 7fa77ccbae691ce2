// The real worker, sandboxed: the layers it says it holds against the
// kernel's view of it, and decompression bombs refused before they decode,
// with its memory flat.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hostile_fixtures.h"
#include "photo_fixtures.h"
#include "test_images.h"
#include "worker_under_test.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;
using protocol::RequestKind;

// A field of the worker's /proc/PID/status, without its name.
std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const auto value = line.find_first_not_of(" \t", name.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

TEST(SandboxedWorker, SaysWhichLayersHoldAndTheKernelAgrees) {
    WorkerUnderTest worker;
    const auto ready = worker.ready();
    ASSERT_TRUE(ready);
    using namespace protocol;
    EXPECT_EQ(ready->layers, kNoNewPrivileges | kSeccompFilter | kLandlock | kResourceLimits);
    EXPECT_EQ(status_field(worker.pid(), "Seccomp"), "2");
    EXPECT_EQ(status_field(worker.pid(), "NoNewPrivs"), "1");
}

struct BombCase {
    const char* file;
    std::function<void(const fs::path&)> write;
};

// The bombs stop at their headers: no pixel is decoded, so the worker's peak
// memory stays where start-up left it, and it serves on.
TEST(SandboxedWorker, DecompressionBombsAreRefusedAsTooLargeBeforeTheyDecode) {
    constexpr long kMaxGrowthKb = 64 * 1024;
    const std::vector<BombCase> cases = {
        {"1000000x1000.png", [](const fs::path& p) { write_png_bomb(p, 1000000, 1000); }},
        {"16384x16384-single-level.j2k", [](const fs::path& p) { write_jpeg2000_claiming(p, 16384, 16384); }},
        {"claims-16384x16384-lossless.dng",
         [](const fs::path& p) {
             ScratchDir scene;
             write_face_composite(scene.file("scene.jpg"), 1600, 1200, {{600, 300, 200}});
             DngOptions options = dng(DngLayout::RawFirst, 12, true, 1);
             options.claimed_width = options.claimed_height = 16384;
             write_dng(read_rgb(scene.file("scene.jpg")), options, p);
             // Long enough for the claim at a bit a pixel.
             write_bytes(p, read_bytes(p) + std::string((std::size_t{16384} * 16384) / 8, '\0'));
         }},
        {"1080-byte-rle.bmp", [](const fs::path& p) { write_rle_bmp_claiming(p, 8192, 4096); }},
    };
    ScratchDir dir;
    WorkerUnderTest worker;
    ASSERT_TRUE(worker.ready());
    const auto peak_kb = [&] { return std::stol("0" + status_field(worker.pid(), "VmHWM")); };
    const long start_peak_kb = peak_kb();
    std::printf("%-34s %10s %14s\n", "bomb", "bytes", "peak RSS MB");
    for (const BombCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir.file(c.file);
        c.write(file);
        const auto detect = worker.call(RequestKind::detect_faces, file);
        ASSERT_TRUE(detect) << "no answer";
        EXPECT_FALSE(detect->detection.succeeded);
        const std::string reason = detect->detection.error.value_or("");
        EXPECT_EQ(reason.rfind("the image is too large", 0), 0u) << reason;
        std::printf("%-34s %10ju %14.1f\n", c.file, static_cast<std::uintmax_t>(fs::file_size(file)),
                    peak_kb() / 1024.0);
        EXPECT_LT(peak_kb() - start_peak_kb, kMaxGrowthKb);
        fs::remove(file);
    }
    const auto after = worker.call(RequestKind::count_images, fs::path(TAVRO_SAMPLES_DIR) / "astronaut.png");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->image_count, 1);
}

}  // namespace
