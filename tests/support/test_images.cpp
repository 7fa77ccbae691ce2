/*
 * Makes image files for tests with libvips, mostly out of the bundled samples. Each image writer
 * loads a sample, chains libvips operations on it and saves the result under the caller's path.
 * Every intermediate image is owned by an Image handle, and a failed libvips call becomes an
 * exception through check(). Loading starts the library on first use, so a writer must load before
 * it calls other operations.
 */
#include "test_images.h"

#include <vips/vips.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tavro::test {
namespace {

// Drops one GObject reference. An operation's result keeps its own references to its inputs, so an
// input's handle may go first.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// libvips appends messages to a shared error buffer. The text is copied out before the clear, and
// without the clear the next failure would repeat this one.
void check(int status, const char* what) {
    if (status != 0) {
        std::string text = std::string(what) + ": " + vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(text);
    }
}

// The static is initialised once, even with several threads. A failed start is remembered, so each
// later call throws as well.
void ensure_vips() {
    static const bool started = [] { return VIPS_INIT("tavro-tests") == 0; }();
    if (!started) throw std::runtime_error("libvips did not start");
}

Image load(const std::filesystem::path& path) {
    ensure_vips();
    VipsImage* out = vips_image_new_from_file(path.c_str(), nullptr);
    // A null image counts as status 1, so this throws before the handle takes the pointer.
    check(out == nullptr, path.c_str());
    return Image(out);
}

// The astronaut's face in astronaut.png, and a crop around it with some context.
constexpr int kFaceLeft = 175, kFaceTop = 70, kFaceWidth = 100, kFaceHeight = 120;
// The face starts 40 pixels right of the crop's left edge (175 - 135) and 45 below its top (70 -
// 25).
constexpr int kCropLeft = 135, kCropTop = 25, kCropWidth = 180, kCropHeight = 200;

}  // namespace

ScratchDir::ScratchDir() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("tavro-test-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path sample(const std::string& name) { return std::filesystem::path(TAVRO_SAMPLES_DIR) / name; }

void convert_sample(const std::string& name, const std::filesystem::path& out) {
    Image image = load(sample(name));
    check(vips_image_write_to_file(image.get(), out.c_str(), nullptr), out.c_str());
}

void write_multipage_tiff(const std::string& name, int pages, const std::filesystem::path& out) {
    Image image = load(sample(name));
    // Borrowed pointers to one image; `image` keeps the ownership and must outlive the join.
    std::vector<VipsImage*> copies(pages, image.get());
    VipsImage* joined = nullptr;
    // One image per row stacks the copies downwards: three pages of a 200 pixel high sample give
    // one image 600 high.
    check(vips_arrayjoin(copies.data(), &joined, pages, "across", 1, nullptr), "arrayjoin");
    Image stack(joined);
    // Metadata may only be set on an image nobody else shares, and operation results can be shared
    // through libvips's cache. The copy is private.
    VipsImage* copy = nullptr;
    check(vips_copy(stack.get(), &copy, nullptr), "copy");
    Image paged(copy);
    // The TIFF saver cuts the tall image into pages of this height, which must divide the total
    // height. It does, since the stack is a whole number of samples.
    vips_image_set_int(paged.get(), "page-height", image->Ysize);
    check(vips_tiffsave(paged.get(), out.c_str(), nullptr), out.c_str());
}

void write_exif_rotated_jpeg(const std::string& name, const std::filesystem::path& out) {
    Image image = load(sample(name));
    // The angle is clockwise, so 270 degrees is a quarter to the left. Orientation 6 asks the
    // viewer for another 90 clockwise, 360 in all.
    VipsImage* turned = nullptr;
    check(vips_rot(image.get(), &turned, VIPS_ANGLE_D270, nullptr), "rot");
    Image rotated(turned);
    VipsImage* copy = nullptr;
    check(vips_copy(rotated.get(), &copy, nullptr), "copy");
    Image tagged(copy);
    // This changes metadata only; the pixels stay turned. It is set on a private copy, as for the
    // TIFF pages.
    vips_image_set_int(tagged.get(), "orientation", 6);
    check(vips_jpegsave(tagged.get(), out.c_str(), "Q", 92, nullptr), out.c_str());
}

std::vector<PlacedFace> write_face_composite(const std::filesystem::path& out, int width, int height,
                                             const std::vector<std::array<int, 3>>& placements,
                                             double noise_sigma) {
    Image astronaut = load(sample("astronaut.png"));
    // Receives each result in turn. A handle must take the pointer before the next call overwrites
    // it.
    VipsImage* raw = nullptr;
    check(vips_extract_area(astronaut.get(), &raw, kCropLeft, kCropTop, kCropWidth, kCropHeight, nullptr),
          "crop");
    Image crop(raw);
    check(vips_black(&raw, width, height, "bands", 3, nullptr), "black");
    Image black(raw);
    // Computes 0 * 1 + 128 for each band. Without "uchar" the result would be floating point.
    check(vips_linear1(black.get(), &raw, 1.0, 128.0, "uchar", TRUE, nullptr), "grey");
    Image canvas(raw);

    std::vector<PlacedFace> faces;
    for (const auto& [left, top, face_width] : placements) {
        // A face width of 50 gives scale 0.5: the 180 x 200 crop shrinks to 90 x 100, and the face
        // lies 20 right of and 22.5 below `left`, `top`, 50 wide and 60 high.
        const double scale = static_cast<double>(face_width) / kFaceWidth;
        check(vips_resize(crop.get(), &raw, scale, nullptr), "resize");
        Image scaled(raw);
        // The canvas keeps its size, so a crop that reaches over the edge is clipped, while the
        // rectangle recorded below is not.
        check(vips_insert(canvas.get(), scaled.get(), &raw, left, top, nullptr), "insert");
        canvas.reset(raw);
        faces.push_back({left + (kFaceLeft - kCropLeft) * scale, top + (kFaceTop - kCropTop) * scale,
                         kFaceWidth * scale, kFaceHeight * scale});
    }
    if (noise_sigma > 0) {
        // Independent grain in each band, as a sensor gives.
        std::array<Image, 3> bands;
        std::array<VipsImage*, 3> band_pointers{};
        for (std::size_t b = 0; b < bands.size(); ++b) {
            // Fixed seeds 1, 2 and 3 make the grain differ between bands yet repeat from run to
            // run.
            check(vips_gaussnoise(&raw, width, height, "sigma", noise_sigma, "mean", 0.0, "seed",
                                  static_cast<int>(b) + 1, nullptr),
                  "noise");
            bands[b].reset(raw);
            band_pointers[b] = raw;
        }
        check(vips_bandjoin(band_pointers.data(), &raw, 3, nullptr), "bandjoin");
        Image grain(raw);
        // The noise is floating point and has negative values, so the sum can leave 0..255. The
        // cast afterwards clips it to 8 bits.
        check(vips_add(canvas.get(), grain.get(), &raw, nullptr), "add");
        Image noisy(raw);
        check(vips_cast_uchar(noisy.get(), &raw, nullptr), "cast");
        canvas.reset(raw);
    }
    check(vips_jpegsave(canvas.get(), out.c_str(), "Q", 90, nullptr), out.c_str());
    return faces;
}

void write_bytes(const std::filesystem::path& out, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file can be read back as
    // soon as this returns.
    std::ofstream(out, std::ios::binary) << bytes;
}

std::string read_bytes(const std::filesystem::path& in) {
    std::ifstream file(in, std::ios::binary);
    std::ostringstream text;
    // An empty file inserts no characters and gives an empty string.
    text << file.rdbuf();
    return text.str();
}

}  // namespace tavro::test
