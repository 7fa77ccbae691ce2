// Photographers' files through the built library: camera RAW (DNG in the
// layouts cameras write), JPEG 2000 and pyramidal TIFF, BMP, and the formats
// that are not read (PSD and TGA are read: see worker_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "photo_fixtures.h"
#include "tavro_vision.h"
#include "test_images.h"

namespace {

using namespace tavro::test;

struct Outcome {
    int result = 0;
    double x = -7, y = -7;
    std::string stderr_text;
};

Outcome focus_of(const std::filesystem::path& path) {
    Outcome o;
    testing::internal::CaptureStderr();
    o.result = tavro_face_focus(path.c_str(), &o.x, &o.y);
    o.stderr_text = testing::internal::GetCapturedStderr();
    return o;
}

constexpr double kTolerance = 0.03;

// One face of 4% of the width on a grey 3000 x 2000 picture: at 256 px it is
// 10 px, too small to find; at the working size it is 60 px.
struct Scene {
    RgbPicture picture;
    double x = 0, y = 0;  // the face's centre, upright, origin top-left
};

const Scene& scene() {
    static const Scene made = [] {
        ScratchDir dir;
        const int width = 3000, height = 2000;
        const auto faces = write_face_composite(dir.file("scene.jpg"), width, height, {{1900, 500, 120}}, 3.0);
        Scene s;
        s.picture = read_rgb(dir.file("scene.jpg"));
        s.x = (faces[0].left + faces[0].width / 2) / width;
        s.y = (faces[0].top + faces[0].height / 2) / height;
        return s;
    }();
    return made;
}

void expect_the_face(const std::filesystem::path& file) {
    const Outcome o = focus_of(file);
    EXPECT_EQ(o.result, 1) << o.stderr_text;
    EXPECT_NEAR(o.x, scene().x, kTolerance);
    EXPECT_NEAR(o.y, scene().y, kTolerance);
    EXPECT_EQ(o.stderr_text, "");
}

struct DngCase {
    const char* name;
    DngOptions options;
};

TEST(PhotoFormats, CameraRawInEachLayoutGivesTheUprightFace) {
    const std::vector<DngCase> cases = {
        {"thumbnail first, full-size JPEG preview", dng(DngLayout::ThumbnailFirst, 12, false, 1)},
        {"thumbnail first, preview of a portrait (orientation 6)", dng(DngLayout::ThumbnailFirst, 14, false, 6)},
        {"raw first, 12-bit uncompressed", dng(DngLayout::RawFirst, 12, false, 1)},
        {"raw first, 14-bit uncompressed", dng(DngLayout::RawFirst, 14, false, 1)},
        {"raw first, 12-bit lossless JPEG tiles", dng(DngLayout::RawFirst, 12, true, 1)},
        {"raw first, 14-bit lossless JPEG tiles", dng(DngLayout::RawFirst, 14, true, 1)},
        {"raw first, portrait (orientation 6)", dng(DngLayout::RawFirst, 12, false, 6)},
        {"linear DNG", dng(DngLayout::Linear, 12, false, 1)},
    };
    ScratchDir dir;
    for (const DngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.file("camera.dng");
        const RgbPicture& upright = scene().picture;
        write_dng(c.options.orientation == 6 ? turned_left(upright) : upright, c.options, file);
        expect_the_face(file);
    }
}

TEST(PhotoFormats, DamagedRawIsMinusTwoWithOneLine) {
    ScratchDir dir;
    write_dng(scene().picture, dng(DngLayout::RawFirst, 12, true, 1), dir.file("whole.dng"));
    const std::string whole = read_bytes(dir.file("whole.dng"));
    // libtiff writes the directory after the tiles; 0xFF bytes in the middle
    // tile data are markers where codes should be.
    std::string damaged = whole;
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + whole.size() / 100; ++i) damaged[i] = '\xFF';
    write_bytes(dir.file("damaged.dng"), damaged);
    const Outcome o = focus_of(dir.file("damaged.dng"));
    EXPECT_EQ(o.result, -2);
    const std::string prefix = "tavro_face_focus: Vision failed on damaged.dng: ";
    EXPECT_EQ(o.stderr_text.rfind(prefix, 0), 0u) << o.stderr_text;
    EXPECT_EQ(o.stderr_text.find('\n'), o.stderr_text.size() - 1) << o.stderr_text;
}

// libvips' thumbnail with size=down took the smallest level of a pyramid.
TEST(PhotoFormats, PyramidsAreReadFromALevelAtOrAboveTheWorkingSize) {
    ScratchDir dir;
    for (const char* name : {"picture.jp2", "pyramid.tif", "subifd-pyramid.tif"}) {
        SCOPED_TRACE(name);
        const std::string suffix = std::string(name) == "pyramid.tif"
                                       ? "[tile,pyramid,compression=jpeg]"
                                       : std::string(name) == "subifd-pyramid.tif" ? "[tile,pyramid,subifd]" : "";
        save_picture(scene().picture, dir.file(name), suffix);
        expect_the_face(dir.file(name));
    }
}

TEST(PhotoFormats, BmpVersionThreeAndFiveGiveTheFace) {
    ScratchDir dir;
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        const auto file = dir.file("picture.bmp");
        write_bmp(scene().picture, version, file);
        expect_the_face(file);
    }
}

TEST(PhotoFormats, FormatsThatAreNotReadAreMinusOneSilently) {
    ScratchDir dir;
    // The start of each format as its writers make it; none has a decoder here.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"icon.ico", std::string("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0\x68\x04\0\0\x16\0\0\0", 22)},
        {"render.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + std::string(64, '\0')},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_bytes(dir.file(name), bytes);
        const Outcome o = focus_of(dir.file(name));
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.stderr_text, "");
    }
}

}  // namespace
