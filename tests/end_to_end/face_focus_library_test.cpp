// tavro_face_focus through the built shared library, on real image files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tavro_vision.h"
#include "test_images.h"

namespace {

using tavro::test::sample;
using tavro::test::ScratchDir;

// Outside the 0 to 1 range of a focus fraction, so a coordinate that still equals it after a call
// shows that the call wrote nothing there.
constexpr double kUntouched = -7.0;

struct Outcome {
    int result = 0;
    double x = kUntouched;
    double y = kUntouched;
    std::string stderr_text;
};

// gtest's stderr capture covers the whole process and allows one capture at a time, so this must
// not run on several threads at once; the eight-thread test calls the library directly instead.
Outcome focus_of(const std::filesystem::path& path) {
    Outcome o;
    testing::internal::CaptureStderr();
    o.result = tavro_face_focus(path.c_str(), &o.x, &o.y);
    o.stderr_text = testing::internal::GetCapturedStderr();
    return o;
}

// The astronaut's face centre in astronaut.png, as fractions of the image, origin top-left.
constexpr double kAstronautX = 225.0 / 512, kAstronautY = 130.0 / 512;
// A fraction of the image's side: on 512 pixels it allows about 20 either way (0.04 * 512 =
// 20.48), so x may lie between about 0.399 and 0.479.
constexpr double kTolerance = 0.04;

TEST(FaceFocusLibrary, BundledPhotos) {
    const Outcome astronaut = focus_of(sample("astronaut.png"));
    EXPECT_EQ(astronaut.result, 1);
    EXPECT_NEAR(astronaut.x, kAstronautX, kTolerance);
    EXPECT_NEAR(astronaut.y, kAstronautY, kTolerance);
    EXPECT_EQ(astronaut.stderr_text, "");

    const Outcome camera = focus_of(sample("camera.png"));
    EXPECT_EQ(camera.result, 1);
    EXPECT_GT(camera.x, 0.3);
    EXPECT_LT(camera.x, 0.6);
    EXPECT_LT(camera.y, 0.4) << "the cameraman's face is in the upper part of the picture";

    const Outcome cat = focus_of(sample("chelsea.png"));
    // No face is an answer, not a failure, so it is 0 rather than negative, yet both outputs must
    // stay as the caller set them.
    EXPECT_EQ(cat.result, 0) << "a cat is no face";
    EXPECT_EQ(cat.x, kUntouched);
    EXPECT_EQ(cat.y, kUntouched);
}

TEST(FaceFocusLibrary, EverySupportedFormatPassesTheCheckAndFindsTheFace) {
    ScratchDir dir;
    for (const char* suffix : {".jpg", ".png", ".webp", ".tif", ".gif", ".heic", ".avif"}) {
        SCOPED_TRACE(suffix);
        const auto file = dir.file(std::string("astronaut") + suffix);
        tavro::test::convert_sample("astronaut.png", file);
        const Outcome o = focus_of(file);
        EXPECT_EQ(o.result, 1);
        EXPECT_NEAR(o.x, kAstronautX, kTolerance);
        EXPECT_NEAR(o.y, kAstronautY, kTolerance);
        // Success must be silent too: a decoder's warning that reached stderr would fail here even
        // with the right point.
        EXPECT_EQ(o.stderr_text, "");
    }
}

TEST(FaceFocusLibrary, MultiPageTiffPassesTheCheck) {
    ScratchDir dir;
    const auto file = dir.file("pages.tif");
    tavro::test::write_multipage_tiff("astronaut.png", 3, file);
    EXPECT_EQ(focus_of(file).result, 1);
}

TEST(FaceFocusLibrary, ExifRotatedPhotoGivesThePointInTheUprightImage) {
    ScratchDir dir;
    const auto file = dir.file("rotated.jpg");
    tavro::test::write_exif_rotated_jpeg("astronaut.png", file);
    const Outcome o = focus_of(file);
    EXPECT_EQ(o.result, 1);
    // The same point as for the upright sample. With a quarter turn, for example, a point left in
    // stored orientation would be near (0.75, 0.44) or (0.25, 0.56), far outside the tolerance.
    EXPECT_NEAR(o.x, kAstronautX, kTolerance);
    EXPECT_NEAR(o.y, kAstronautY, kTolerance);
}

// Several faces, from large to about 2% of the long edge: all are counted and
// the point is their area-weighted centre (the smallest ones take no part).
TEST(FaceFocusLibrary, GroupWithSmallFacesGivesCountAndWeightedCentre) {
    ScratchDir dir;
    const auto file = dir.file("group.jpg");
    const int width = 2400, height = 1600;
    const auto faces = tavro::test::write_face_composite(
        file, width, height, {{200, 300, 300}, {1300, 200, 220}, {900, 1000, 160}, {1900, 1100, 60},
                              {600, 1300, 48}});
    double weight = 0, sx = 0, sy = 0, largest = 0;
    for (const auto& f : faces) largest = std::max(largest, f.width * f.height);
    for (const auto& f : faces) {
        const double a = f.width * f.height;
        // The cutoff is on area, not side. If the faces scale with the last number of each triple,
        // 160 against 300 gives 0.28 and stays, while 60 gives 0.04 and 48 gives 0.026, so those
        // two drop out.
        if (a < 0.15 * largest) continue;
        weight += a;
        sx += (f.left + f.width / 2) * a;
        sy += (f.top + f.height / 2) * a;
    }
    const Outcome o = focus_of(file);
    // The count includes the faces that the cutoff kept out of the expected centre.
    EXPECT_EQ(o.result, static_cast<int>(faces.size()));
    // Dividing by the weight gives pixels, and by the picture's size a fraction; 0.03 is 72 pixels
    // across and 48 down.
    EXPECT_NEAR(o.x, sx / weight / width, 0.03);
    EXPECT_NEAR(o.y, sy / weight / height, 0.03);
}

TEST(FaceFocusLibrary, FilesThatHoldNoImageAreMinusOneSilently) {
    ScratchDir dir;
    tavro::test::write_bytes(dir.file("notes.txt"), "these are not the pixels you are looking for\n");
    tavro::test::write_bytes(dir.file("empty.jpg"), "");
    // The PNG signature with nothing after it: recognisable by its first bytes, but still -1 and
    // not the -2 of damaged pixels.
    tavro::test::write_bytes(dir.file("header-only.png"), "\x89PNG\r\n\x1a\n");
    for (const auto& path : {dir.file("missing.jpg"), dir.file("notes.txt"), dir.file("empty.jpg"),
                             dir.file("header-only.png")}) {
        SCOPED_TRACE(path);
        const Outcome o = focus_of(path);
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.x, kUntouched);
        EXPECT_EQ(o.y, kUntouched);
        EXPECT_EQ(o.stderr_text, "");
    }
}

// Undecodable pixel data is a failure with the decoder's text, never "0 faces".
TEST(FaceFocusLibrary, CorruptPixelDataIsMinusTwoWithOneLine) {
    ScratchDir dir;
    tavro::test::convert_sample("astronaut.png", dir.file("whole.jpg"));
    const std::string jpeg = tavro::test::read_bytes(dir.file("whole.jpg"));
    // The first half keeps the JPEG's header, so the file is still taken for an image and the
    // failure comes from its pixels.
    tavro::test::write_bytes(dir.file("truncated.jpg"), jpeg.substr(0, jpeg.size() / 2));

    std::string png = tavro::test::read_bytes(sample("astronaut.png"));
    // XOR with a non-zero value changes each of the 64 bytes and keeps the file's length; starting
    // at the middle leaves the header intact.
    for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
    tavro::test::write_bytes(dir.file("damaged.png"), png);

    for (const char* name : {"truncated.jpg", "damaged.png"}) {
        SCOPED_TRACE(name);
        const Outcome o = focus_of(dir.file(name));
        EXPECT_EQ(o.result, -2);
        EXPECT_EQ(o.x, kUntouched);
        // The line names the file without its folder.
        const std::string prefix = std::string("tavro_face_focus: Vision failed on ") + name + ": ";
        // Searching backwards from position 0 can match only at the start. The assertion stops the
        // test here because the length check below means nothing without the prefix.
        ASSERT_EQ(o.stderr_text.rfind(prefix, 0), 0u) << o.stderr_text;
        // The extra 1 is the closing newline, so at least one character of reason must stand
        // between it and the prefix.
        EXPECT_GT(o.stderr_text.size(), prefix.size() + 1) << "the decoder's text is in the line";
        EXPECT_EQ(o.stderr_text.find('\n'), o.stderr_text.size() - 1) << "exactly one line";
    }
}

// libvips reads "file[options]" as a file with load options; a host's path is taken as it stands.
TEST(FaceFocusLibrary, PathIsUsedAsItStands) {
    ScratchDir dir;
    const auto odd = dir.file("portrait [page=1] #1.png");
    std::filesystem::copy_file(sample("astronaut.png"), odd);
    EXPECT_EQ(focus_of(odd).result, 1);
    // No file has this shorter name, so a result other than -1 would mean that the path was not
    // taken literally.
    EXPECT_EQ(focus_of(dir.file("portrait")).result, -1);
    // A null path is answered like a missing file, even with null outputs.
    EXPECT_EQ(tavro_face_focus(nullptr, nullptr, nullptr), -1);
}

TEST(FaceFocusLibrary, EightThreadsAtOnceGiveTheSerialResults) {
    ScratchDir dir;
    tavro::test::write_bytes(dir.file("notes.txt"), "text");
    const std::vector<std::filesystem::path> files = {sample("astronaut.png"), sample("camera.png"),
                                                      sample("chelsea.png"), dir.file("notes.txt")};
    std::vector<Outcome> serial;
    for (const auto& f : files) {
        Outcome o;
        o.result = tavro_face_focus(f.c_str(), &o.x, &o.y);
        serial.push_back(o);
    }
    std::vector<std::future<bool>> runs;
    for (int t = 0; t < 8; ++t) {
        // The async policy forces a thread for each run; the default could defer the work to get()
        // and run it serially. t is copied because the loop changes it, while the rest is shared
        // by reference and only read.
        runs.push_back(std::async(std::launch::async, [&, t] {
            bool same = true;
            for (std::size_t k = 0; k < files.size() * 2; ++k) {
                // Each thread goes through the four files twice from its own offset: thread 5
                // starts at file 1, then takes 2, 3 and 0. Different files are thus in use
                // together, and the same file by two threads.
                const std::size_t i = (k + t) % files.size();
                Outcome o;
                o.result = tavro_face_focus(files[i].c_str(), &o.x, &o.y);
                // Coordinates are compared exactly, without a tolerance; for files without a face
                // this also checks that the outputs stayed untouched.
                same = same && o.result == serial[i].result && o.x == serial[i].x && o.y == serial[i].y;
            }
            return same;
        }));
    }
    for (auto& run : runs) EXPECT_TRUE(run.get());
}

}  // namespace
