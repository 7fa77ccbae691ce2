// Writes the fuzzer's seed corpus: the astronaut's face, small, in every format
// the face-focus path reads, camera RAW (DNG) and BMP included.
// Usage: make_fuzz_seeds SAMPLES_DIR OUT_DIR
#include <vips/vips.h>

#include "photo_fixtures.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

bool fail(const std::string& what) {
    std::fprintf(stderr, "make_fuzz_seeds: %s: %s\n", what.c_str(), vips_error_buffer());
    vips_error_clear();
    return false;
}

bool write_seeds(const std::string& samples, const std::string& out) {
    const std::string input = samples + "/astronaut.png";
    Image loaded(vips_image_new_from_file(input.c_str(), nullptr));
    if (!loaded) return fail(input);
    VipsImage* step = nullptr;
    // The face with a margin, then small enough that each seed is a few KB.
    if (vips_extract_area(loaded.get(), &step, 135, 25, 180, 200, nullptr)) return fail("crop");
    Image face(step);
    if (vips_resize(face.get(), &step, 0.4, nullptr)) return fail("resize");
    Image small(step);

    struct Seed {
        const char* name;
        const char* options;
    };
    const Seed seeds[] = {
        {"face.jpg", "[Q=60,strip]"},    {"face.png", "[compression=9,palette]"}, {"face.webp", "[Q=50]"},
        {"face.tif", "[compression=jpeg]"}, {"face.gif", ""},             {"face.heic", "[Q=40]"},
        {"face.avif", "[Q=40]"},
    };
    for (const Seed& seed : seeds) {
        const std::string path = out + "/" + seed.name + seed.options;
        if (vips_image_write_to_file(small.get(), path.c_str(), nullptr)) return fail(path);
    }
    // libraw's parsers and decoders: raw first (uncompressed, lossless JPEG),
    // the preview path, linear DNG; OpenCV's BMP decoder.
    using namespace tavro::test;
    const std::string png = out + "/face-for-raw.png";
    if (vips_image_write_to_file(small.get(), png.c_str(), nullptr)) return fail(png);
    const RgbPicture picture = read_rgb(png);
    std::remove(png.c_str());
    write_dng(picture, dng(DngLayout::RawFirst, 12), out + "/face.dng");
    write_dng(picture, dng(DngLayout::RawFirst, 14, true), out + "/face-lossless.dng");
    write_dng(picture, dng(DngLayout::ThumbnailFirst, 12, false, 6), out + "/face-preview.dng");
    write_dng(picture, dng(DngLayout::Linear), out + "/face-linear.dng");
    write_bmp(picture, 3, out + "/face.bmp");
    write_bmp(picture, 5, out + "/face-v5.bmp");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds SAMPLES_DIR OUT_DIR\n");
        return 2;
    }
    if (VIPS_INIT(argv[0])) return fail("start");
    const bool written = write_seeds(argv[1], argv[2]);
    vips_shutdown();
    return written ? 0 : 1;
}
