// Photographers' files through the built library: camera RAW (DNG in the
// layouts cameras write), JPEG 2000 and pyramidal TIFF, BMP in the layouts
// its writers use, and the formats that are not read (PSD and TGA are read:
// see worker_test).
#include <gtest/gtest.h>

#include <cstdint>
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

// BMP layouts, written here: grey palettes of 1, 4 and 8 bits (run-length
// coded or not), 24 and 32 bits, rows bottom-up or top-down, the OS/2 header.
enum class BmpCoding { grey1, grey4, grey8, rle4, rle8, rgb24, rgb32 };

struct BmpLayout {
    const char* name;
    BmpCoding coding;
    bool top_down = false;
    bool os2 = false;
};

int bits_of(BmpCoding coding) {
    switch (coding) {
        case BmpCoding::grey1: return 1;
        case BmpCoding::grey4: case BmpCoding::rle4: return 4;
        case BmpCoding::grey8: case BmpCoding::rle8: return 8;
        case BmpCoding::rgb24: return 24;
        case BmpCoding::rgb32: return 32;
    }
    return 0;
}

void put_le(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A row's palette indexes, run-length coded as runs of one index (RLE8) or
// of two alternating nibbles (RLE4), then end of line.
void put_run_length_row(std::string& out, const std::vector<int>& indexes, bool four_bit) {
    for (std::size_t x = 0; x < indexes.size();) {
        std::size_t run = 1;
        while (x + run < indexes.size() && run < 255 && indexes[x + run] == indexes[x]) ++run;
        out += static_cast<char>(run);
        out += static_cast<char>(four_bit ? (indexes[x] << 4) | indexes[x] : indexes[x]);
        x += run;
    }
    out += std::string("\0\0", 2);
}

void write_bmp_layout(const RgbPicture& picture, const BmpLayout& layout, const std::filesystem::path& out) {
    const int bits = bits_of(layout.coding);
    const bool rle = layout.coding == BmpCoding::rle4 || layout.coding == BmpCoding::rle8;
    const int colours = bits <= 8 ? 1 << bits : 0;
    std::string pixels;
    for (int i = 0; i < picture.height; ++i) {
        const int y = layout.top_down ? i : picture.height - 1 - i;
        std::vector<int> indexes;
        std::string row;
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* rgb = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3];
            if (bits >= 24) {
                row += {static_cast<char>(rgb[2]), static_cast<char>(rgb[1]), static_cast<char>(rgb[0])};
                if (bits == 32) row += '\0';
            } else {
                indexes.push_back(((rgb[0] * 3 + rgb[1] * 6 + rgb[2]) / 10) * colours / 256);
            }
        }
        if (rle) {
            put_run_length_row(pixels, indexes, bits == 4);
            continue;
        }
        if (bits < 8) {
            for (std::size_t x = 0; x < indexes.size(); x += 8 / bits) {
                int byte = 0;
                for (int k = 0; k < 8 / bits; ++k)
                    byte = (byte << bits) | (x + k < indexes.size() ? indexes[x + k] : 0);
                row += static_cast<char>(byte);
            }
        } else if (bits == 8) {
            for (int index : indexes) row += static_cast<char>(index);
        }
        row.resize((row.size() + 3) & ~std::size_t{3}, '\0');
        pixels += row;
    }
    if (rle) pixels += std::string("\0\x01", 2);  // end of bitmap

    const std::uint32_t header = layout.os2 ? 12 : 40;
    const std::uint32_t entry = layout.os2 ? 3 : 4;
    const std::uint32_t offset = 14 + header + colours * entry;
    std::string file = "BM";
    put_le(file, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(file, 0, 4);
    put_le(file, offset, 4);
    put_le(file, header, 4);
    const std::uint32_t height = static_cast<std::uint32_t>(layout.top_down ? -picture.height : picture.height);
    if (layout.os2) {
        put_le(file, static_cast<std::uint32_t>(picture.width), 2);
        put_le(file, height, 2);
        put_le(file, 1, 2);
        put_le(file, static_cast<std::uint32_t>(bits), 2);
    } else {
        put_le(file, static_cast<std::uint32_t>(picture.width), 4);
        put_le(file, height, 4);
        put_le(file, 1, 2);
        put_le(file, static_cast<std::uint32_t>(bits), 2);
        put_le(file, layout.coding == BmpCoding::rle8 ? 1 : layout.coding == BmpCoding::rle4 ? 2 : 0, 4);
        put_le(file, static_cast<std::uint32_t>(pixels.size()), 4);
        put_le(file, 2835, 4);
        put_le(file, 2835, 4);
        put_le(file, static_cast<std::uint32_t>(colours), 4);
        put_le(file, 0, 4);
    }
    for (int c = 0; c < colours; ++c) {
        const int grey = c * 255 / (colours - 1);
        for (std::uint32_t k = 0; k < 3; ++k) file += static_cast<char>(grey);
        if (!layout.os2) file += '\0';
    }
    write_bytes(out, file + pixels);
}

// ImageMagick's BMP coder reads what the project's own reader read before.
// The photo's face survives a grey palette of 256 levels; with 2 or 16 the
// photo is only decoded.
TEST(PhotoFormats, BmpLayoutsAreRead) {
    ScratchDir dir;
    // Within the run-length limit of 2^22 pixels; the face is 60 px at the working size.
    const auto faces = write_face_composite(dir.file("bmp-scene.jpg"), 2400, 1600, {{1520, 400, 96}}, 3.0);
    const RgbPicture picture = read_rgb(dir.file("bmp-scene.jpg"));
    const double x = (faces[0].left + faces[0].width / 2) / 2400, y = (faces[0].top + faces[0].height / 2) / 1600;
    const std::vector<BmpLayout> with_the_face = {
        {"8-bit grey palette", BmpCoding::grey8},
        {"8-bit grey palette, top-down", BmpCoding::grey8, true},
        {"RLE8", BmpCoding::rle8},
        {"24-bit, top-down", BmpCoding::rgb24, true},
        {"32-bit", BmpCoding::rgb32},
        {"OS/2 header, 24-bit", BmpCoding::rgb24, false, true},
    };
    for (const BmpLayout& layout : with_the_face) {
        SCOPED_TRACE(layout.name);
        write_bmp_layout(picture, layout, dir.file("picture.bmp"));
        const Outcome o = focus_of(dir.file("picture.bmp"));
        EXPECT_EQ(o.result, 1) << o.stderr_text;
        EXPECT_NEAR(o.x, x, kTolerance);
        EXPECT_NEAR(o.y, y, kTolerance);
        EXPECT_EQ(o.stderr_text, "");
    }
    const std::vector<BmpLayout> decoded = {
        {"1-bit", BmpCoding::grey1},
        {"4-bit", BmpCoding::grey4},
        {"RLE4", BmpCoding::rle4},
    };
    for (const BmpLayout& layout : decoded) {
        SCOPED_TRACE(layout.name);
        write_bmp_layout(picture, layout, dir.file("picture.bmp"));
        const Outcome o = focus_of(dir.file("picture.bmp"));
        EXPECT_GE(o.result, 0) << o.stderr_text;
        EXPECT_EQ(o.stderr_text, "");
    }
}

// Formats whose readers are in Debian's libvips or ImageMagick but not listed
// in the README: each is no image, however a reader there would take it.
TEST(PhotoFormats, FormatsThatAreNotReadAreMinusOneSilently) {
    ScratchDir dir;
    const std::string grey_dib = [] {
        std::string dib;
        for (std::uint32_t v : {40u, 4u, 8u}) put_le(dib, v, 4);  // size, width, height (and mask)
        put_le(dib, 1, 2);
        put_le(dib, 24, 2);
        dib += std::string(24, '\0');
        return dib + std::string(4 * 12, '\x80') + std::string(4 * 4, '\0');
    }();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"icon.ico", std::string("\0\0\x01\0\x01\0\x04\x04\0\0\x01\0\x18\0", 14) +
                         std::string("\x68\0\0\0\x16\0\0\0", 8) + grey_dib},
        {"render.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + std::string(64, '\0')},
        {"drawing.mvg", "push graphic-context\nviewbox 0 0 4 4\nfill red\nrectangle 0 0 3 3\npop graphic-context\n"},
        {"script.msl", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image>\n<read filename=\"logo:\"/>\n</image>\n"},
        {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" "
                        "height=\"4\"/></svg>"},
        {"page.pdf", "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count "
                     "1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 4 4]>>endobj\ntrailer<</Root 1 0 "
                     "R>>\n%%EOF\n"},
        {"bits.xbm", "#define t_width 4\n#define t_height 4\nstatic char t_bits[] = {\n0x00, 0x0f, 0x00, 0x0f};\n"},
        {"paint.pcx", std::string("\x0a\x05\x01\x08\0\0\0\0\x03\0\x03\0\x48\0\x48\0", 16) + std::string(48, '\0') +
                          std::string("\0\x01\x04\0\x01\0", 6) + std::string(58, '\0') + std::string(16, '\x80') +
                          "\x0c" + std::string(768, '\0')},
        {"grey.ppm", "P5\n4 4\n255\n" + std::string(16, '\x80')},
        {"light.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n" + std::string(64, '\x80')},
        {"sprite.xpm", "/* XPM */\nstatic char *s[] = {\n\"4 4 1 1\",\n\"a c #808080\",\n\"aaaa\",\n\"aaaa\",\n\"aaaa\","
                       "\n\"aaaa\"};\n"},
        {"matrix.mat", "4 4\n1 2 3 4\n5 6 7 8\n1 2 3 4\n5 6 7 8\n"},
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
