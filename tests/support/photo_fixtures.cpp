/*
 * Converts between 8-bit RGB pictures in memory and photo files. Ordinary formats pass through
 * libvips, BMP is written byte by byte, and DNG is assembled with libtiff: write_dng picks the
 * order of directories, raw_ifd turns sRGB levels into linear sensor samples, and those go out as
 * plain strips or as tiles coded by LosslessJpeg. Pictures are packed rows of three bytes per
 * pixel, so channel c of (x, y) sits at (y * width + x) * 3 + c. With libtiff, tags and data
 * belong to the current directory until TIFFWriteDirectory closes it, so the order of those calls
 * shapes the file.
 */
#include "photo_fixtures.h"

#include <tiffio.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tavro::test {
namespace {

// libvips images are reference-counted GObjects; the smart pointer gives up its one reference,
// also when a check throws halfway through.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

void check(bool ok, const std::string& what) {
    if (!ok) {
        // Copied before the buffer is cleared, so the next failure reports only its own messages.
        std::string text = what + ": " + vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(text);
    }
}

Image image_of(const RgbPicture& picture) {
    if (VIPS_INIT("tavro-tests") != 0) throw std::runtime_error("libvips did not start");
    // The pixels are copied, so the image stays valid after the picture is gone. The 3 is the band
    // count and must match the packed layout.
    Image image(vips_image_new_from_memory_copy(picture.pixels.data(), picture.pixels.size(), picture.width,
                                                picture.height, 3, VIPS_FORMAT_UCHAR));
    check(image != nullptr, "image from memory");
    return image;
}

std::string jpeg_of(const RgbPicture& picture) {
    Image image = image_of(picture);
    void* buffer = nullptr;
    size_t length = 0;
    check(vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 90, nullptr) == 0, "jpegsave");
    std::string bytes(static_cast<char*>(buffer), length);
    // libvips allocates the buffer with GLib and hands it to the caller, so it is released here
    // once the string has its copy.
    g_free(buffer);
    return bytes;
}

RgbPicture shrunk(const RgbPicture& picture, int long_edge) {
    // Pictures are never enlarged; one that already fits comes back unchanged.
    if (std::max(picture.width, picture.height) <= long_edge) return picture;
    // Source pixels per output pixel. For 1000 x 600 and a long edge of 256 this is 3.90625,
    // giving 256 x 153. Each output pixel copies one source pixel without averaging: column 255
    // reads column 996. The lower bound of 1 keeps a very narrow picture from losing a whole
    // dimension.
    const double scale = static_cast<double>(std::max(picture.width, picture.height)) / long_edge;
    RgbPicture small{std::max(1, static_cast<int>(picture.width / scale)),
                     std::max(1, static_cast<int>(picture.height / scale)), {}};
    small.pixels.resize(static_cast<std::size_t>(small.width) * small.height * 3);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int c = 0; c < 3; ++c)
                small.pixels[(static_cast<std::size_t>(y) * small.width + x) * 3 + c] =
                    picture.pixels[(static_cast<std::size_t>(y * scale) * picture.width +
                                    static_cast<std::size_t>(x * scale)) * 3 + c];
    return small;
}

// sRGB level to linear light, scaled to the sensor's white level.
std::vector<std::uint16_t> linear_table(int white) {
    // Indexed by the 8-bit level, so the curve is computed 256 times rather than per sample. With
    // a white of 4095, level 255 maps to 4095 and level 128 to 884, since its linear value is
    // about 0.216.
    std::vector<std::uint16_t> table(256);
    for (int v = 0; v < 256; ++v) {
        const double s = v / 255.0;
        const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        table[v] = static_cast<std::uint16_t>(std::lround(linear * white));
    }
    return table;
}

// Lossless JPEG (SOF3, predictor 1) of one component: every difference
// category gets a 5-bit code, which any decoder's tables accept.
class LosslessJpeg {
public:
    // Takes samples row by row, width * height of them, each within the given number of bits. The
    // headers must come before the coded differences because a decoder needs the table and the
    // precision to read them.
    static std::string encode(const std::vector<std::uint16_t>& samples, int width, int height, int bits) {
        LosslessJpeg out;
        out.marker(0xD8);
        out.segment(0xC4, [&](std::string& s) {
            // Table 0, then how many codes there are of each length from 1 to 16, then the
            // symbols. All 17 codes are 5 bits long and are assigned in counting order, so the
            // code for category n is simply n: 3 becomes 00011. The method difference relies on
            // this and looks nothing up.
            s += '\0';
            for (int length = 1; length <= 16; ++length) s += static_cast<char>(length == 5 ? 17 : 0);
            for (int symbol = 0; symbol <= 16; ++symbol) s += static_cast<char>(symbol);
        });
        out.segment(0xC3, [&](std::string& s) {
            s += static_cast<char>(bits);
            // A JPEG frame header stores height before width.
            put16(s, height);
            put16(s, width);
            // One component with id 1 and 1 x 1 sampling; the zero appended next is its
            // quantization table number.
            s += "\x01\x01\x11";
            s += '\0';
        });
        // One component, id 1, using table 0; then predictor 1, which is the sample to the left,
        // and no point transform.
        out.segment(0xDA, [&](std::string& s) { s += std::string("\x01\x01\x00\x01\x00\x00", 6); });
        // The very first sample has no neighbour and is predicted as half the range, 2048 for 12
        // bits. Later rows start from the first sample of the row above, which is why it is
        // remembered here.
        std::uint16_t above_first = static_cast<std::uint16_t>(1 << (bits - 1));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int value = samples[static_cast<std::size_t>(y) * width + x];
                const int predicted = x == 0 ? above_first : samples[static_cast<std::size_t>(y) * width + x - 1];
                if (x == 0) above_first = static_cast<std::uint16_t>(value);
                out.difference(value - predicted);
            }
        }
        // The last partial byte has to be written before the end marker, which goes straight to
        // the output.
        out.flush();
        out.marker(0xD9);
        return out.bytes_;
    }

private:
    static void put16(std::string& s, int v) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    }
    void marker(int code) {
        bytes_ += '\xFF';
        bytes_ += static_cast<char>(code);
    }
    // Builds the body first because its length is written ahead of it. That length includes its
    // own two bytes but not the marker: a body of 6 bytes is announced as 8.
    template <typename Body>
    void segment(int code, Body body) {
        std::string s;
        body(s);
        marker(code);
        put16(bytes_, static_cast<int>(s.size()) + 2);
        bytes_ += s;
    }
    // Sends the lowest count bits of the value, highest first, carrying an unfinished byte over to
    // the next call.
    void put_bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) emit();
        }
    }
    void emit() {
        bytes_ += static_cast<char>(byte_);
        // Within coded data, FF would start a marker; the zero after it tells the decoder that it
        // is data.
        if (byte_ == 0xFF) bytes_ += '\0';
        byte_ = 0;
        filled_ = 0;
    }
    void difference(int diff) {
        // The category is the number of bits in the magnitude: 0 for 0, 1 for 1 or -1, 3 for 5 or
        // -5.
        int category = 0;
        while ((std::abs(diff) >> category) != 0) ++category;
        put_bits(static_cast<std::uint32_t>(category), 5);
        // Negative values are shifted so that their top bit is 0: in category 3, 5 is sent as 101
        // and -5 as -5 + 8 - 1 = 2, or 010. A zero difference needs no bits beyond its code.
        if (category > 0) put_bits(static_cast<std::uint32_t>(diff >= 0 ? diff : diff + (1 << category) - 1), category);
    }
    // Fills the open byte with 1 bits. Completing it resets filled_ and ends the loop; on a byte
    // boundary nothing is added.
    void flush() {
        while (filled_ != 0) put_bits(1, 1);
    }
    std::string bytes_;
    std::uint8_t byte_ = 0;
    // Number of bits waiting in byte_, from 0 to 7 between calls.
    int filled_ = 0;
};

// Lets a unique_ptr close the file, also when writing a directory throws.
struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// These tags describe the whole file, so write_dng sets them before anything else, while the first
// directory is still open.
void dng_tags(TIFF* tiff, const DngOptions& options) {
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Tavro");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Tavro Test Camera");
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(options.orientation));
    // The sensor sees linear sRGB: its XYZ-to-camera matrix is XYZ to sRGB.
    static const float xyz_to_camera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                           0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyz_to_camera);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, static_cast<std::uint16_t>(21));  // D65
    // Equal values mean that white gives the same level in all three channels, so no white balance
    // gain is called for.
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
}

// Stores the picture uncompressed as one strip: the rows per strip equal the height, so strip 0
// holds all the pixels.
void rgb_ifd(TIFF* tiff, const RgbPicture& picture, std::uint32_t subfile) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfile);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(picture.height));
    TIFFWriteEncodedStrip(tiff, 0, const_cast<std::uint8_t*>(picture.pixels.data()),
                          static_cast<tmsize_t>(picture.pixels.size()));
}

void jpeg_preview_ifd(TIFF* tiff, const RgbPicture& picture, const std::string& bytes) {
    // Bytes supplied by the caller replace the encoded picture as they are, while the tags below
    // still describe the picture's own size.
    const std::string jpeg = bytes.empty() ? jpeg_of(picture) : bytes;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 1);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Declares that no tables are kept in the directory; the stream has to carry its own.
    TIFFSetField(tiff, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(picture.height));
    // The raw call stores the bytes untouched. The encoding call would compress data that is a
    // JPEG already.
    TIFFWriteRawStrip(tiff, 0, const_cast<char*>(jpeg.data()), static_cast<tmsize_t>(jpeg.size()));
}

void raw_ifd(TIFF* tiff, const RgbPicture& stored, const DngOptions& options) {
    // The highest value that fits the bit depth, 4095 for 12 bits; it scales the samples and is
    // later recorded as the white level.
    const int white = (1 << options.bits) - 1;
    const auto linear = linear_table(white);
    const bool cfa = options.layout != DngLayout::Linear;
    // A mosaic keeps one sample per site and the linear layout all three, so the sizes and offsets
    // below are multiplied by this.
    const int samples_per_pixel = cfa ? 1 : 3;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(stored.width) * stored.height * samples_per_pixel);
    for (int y = 0; y < stored.height; ++y) {
        for (int x = 0; x < stored.width; ++x) {
            const std::uint8_t* rgb = &stored.pixels[(static_cast<std::size_t>(y) * stored.width + x) * 3];
            const std::size_t at = static_cast<std::size_t>(y) * stored.width + x;
            if (!cfa) {
                for (int c = 0; c < 3; ++c) samples[at * 3 + c] = linear[rgb[c]];
                continue;
            }
            // RGGB: red on even rows and columns, blue on odd ones, green between.
            const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            // Column 0 of row 0 keeps red, its right and lower neighbours green, and the diagonal
            // one blue. This must agree with the 0, 1, 1, 2 pattern written to the tags.
            samples[at] = linear[rgb[colour]];
        }
    }
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    // With a claimed width the directory gets the claimed dimensions and the method returns early,
    // so none of the strip and tile code below runs.
    if (options.claimed_width > 0) {
        // Only the first strip's worth of data follows the false size.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(options.claimed_width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(options.claimed_height));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
        static const std::uint16_t pattern_size[2] = {2, 2};
        static const std::uint8_t pattern[4] = {0, 1, 1, 2};
        TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, pattern_size);
        TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(options.claimed_height));
        // At most 4096 samples are written, 2 bytes each, so 8192 bytes however large the claim
        // is.
        TIFFWriteRawStrip(tiff, 0, samples.data(), static_cast<tmsize_t>(std::min<std::size_t>(samples.size(), 4096) * 2));
        return;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(stored.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(stored.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples_per_pixel);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, cfa ? PHOTOMETRIC_CFA : 34892 /* LinearRaw */);
    if (cfa) {
        static const std::uint16_t pattern_size[2] = {2, 2};
        static const std::uint8_t pattern[4] = {0, 1, 1, 2};
        TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, pattern_size);
        TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    }
    const std::uint32_t white_level[3] = {static_cast<std::uint32_t>(white), static_cast<std::uint32_t>(white),
                                          static_cast<std::uint32_t>(white)};
    // Readers need this to scale brightness: 12-bit samples in 16-bit strips reach only 4095, and
    // would look almost black if 65535 were taken as white.
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, samples_per_pixel, white_level);

    if (!options.lossless_jpeg) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 256);
        const std::size_t row = static_cast<std::size_t>(stored.width) * samples_per_pixel;
        for (int strip = 0; strip * 256 < stored.height; ++strip) {
            // The last strip holds just the rows that remain: a height of 600 gives strips of 256,
            // 256 and 88 rows.
            const int rows = std::min(256, stored.height - strip * 256);
            TIFFWriteEncodedStrip(tiff, strip, samples.data() + row * strip * 256,
                                  static_cast<tmsize_t>(row * rows * 2));
        }
        return;
    }
    constexpr int kTile = 256;
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, options.bits);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
    // Rounds up so that a partial tile at the right edge counts: a width of 600 needs 3 tiles.
    const int across = (stored.width + kTile - 1) / kTile;
    for (int ty = 0; ty * kTile < stored.height; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            // Tiles past the edge repeat the last row and column.
            std::vector<std::uint16_t> tile(static_cast<std::size_t>(kTile) * kTile * samples_per_pixel);
            for (int y = 0; y < kTile; ++y)
                for (int x = 0; x < kTile * samples_per_pixel; ++x) {
                    const int sy = std::min(ty * kTile + y, stored.height - 1);
                    const int sx = std::min(tx * kTile * samples_per_pixel + x, stored.width * samples_per_pixel - 1);
                    tile[static_cast<std::size_t>(y) * kTile * samples_per_pixel + x] =
                        samples[static_cast<std::size_t>(sy) * stored.width * samples_per_pixel + sx];
                }
            // The encoder knows a single component, so three interleaved channels are passed as
            // one row three times as wide, 768 samples for a 256-pixel tile.
            std::string jpeg = LosslessJpeg::encode(tile, kTile * samples_per_pixel, kTile, options.bits);
            // Tiles are numbered row by row: with 3 across, the second tile of the second row is 1
            // * 3 + 1 = 4. They are stored raw because they are encoded already.
            TIFFWriteRawTile(tiff, ty * across + tx, jpeg.data(), static_cast<tmsize_t>(jpeg.size()));
        }
    }
}

}  // namespace

RgbPicture read_rgb(const std::filesystem::path& file) {
    if (VIPS_INIT("tavro-tests") != 0) throw std::runtime_error("libvips did not start");
    Image loaded(vips_image_new_from_file(file.c_str(), nullptr));
    check(loaded != nullptr, file.string());
    VipsImage* step = nullptr;
    // Keeps the first three bands, which drops an alpha channel. An image with fewer than three
    // bands fails here and throws.
    check(vips_extract_band(loaded.get(), &step, 0, "n", 3, nullptr) == 0, "bands");
    Image rgb(step);
    size_t size = 0;
    // Yields the bytes in the image's own sample format with no conversion, so the file must have
    // 8-bit bands to fit the picture's layout.
    void* memory = vips_image_write_to_memory(rgb.get(), &size);
    check(memory != nullptr, "to memory");
    RgbPicture picture{vips_image_get_width(rgb.get()), vips_image_get_height(rgb.get()),
                       std::vector<std::uint8_t>(static_cast<std::uint8_t*>(memory),
                                                 static_cast<std::uint8_t*>(memory) + size)};
    g_free(memory);
    return picture;
}

// A quarter turn anticlockwise: the pixel at (x, y) moves to column y of row width - 1 - x. In a 3
// x 2 picture the top right pixel (2, 0) lands at (0, 0), the top left of a 2 x 3 one.
RgbPicture turned_left(const RgbPicture& picture) {
    RgbPicture turned{picture.height, picture.width, std::vector<std::uint8_t>(picture.pixels.size())};
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                turned.pixels[(static_cast<std::size_t>(picture.width - 1 - x) * turned.width + y) * 3 + c] =
                    picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3 + c];
    return turned;
}

void save_picture(const RgbPicture& picture, const std::filesystem::path& out, const std::string& options) {
    Image image = image_of(picture);
    // libvips reads save options from brackets after the file name, so "[Q=80]" appended to a .jpg
    // path sets the quality.
    const std::string target = out.string() + options;
    check(vips_image_write_to_file(image.get(), target.c_str(), nullptr) == 0, target);
}

void write_dng(const RgbPicture& stored, const DngOptions& options, const std::filesystem::path& out) {
    std::unique_ptr<TIFF, TiffClose> tiff(TIFFOpen(out.c_str(), "w"));
    if (!tiff) throw std::runtime_error("cannot write " + out.string());
    TIFF* t = tiff.get();
    // A picture whose long edge is 256 or less serves as its own thumbnail.
    const RgbPicture thumbnail = shrunk(stored, 256);
    switch (options.layout) {
        case DngLayout::ThumbnailFirst: {
            std::uint64_t sub_ifds[2] = {0, 0};
            dng_tags(t, options);
            // Announcing two sub-directories makes libtiff attach the next two directories written
            // to this one and fill in their offsets over the zeros. The raw and preview
            // directories must therefore follow directly, and the count must match them.
            TIFFSetField(t, TIFFTAG_SUBIFD, 2, sub_ifds);
            rgb_ifd(t, thumbnail, 1);
            TIFFWriteDirectory(t);
            raw_ifd(t, stored, options);
            TIFFWriteDirectory(t);
            jpeg_preview_ifd(t, stored, options.preview_jpeg);
            TIFFWriteDirectory(t);
            break;
        }
        case DngLayout::RawFirst:
        case DngLayout::Linear: {
            std::uint64_t sub_ifds[1] = {0};
            dng_tags(t, options);
            // Here the raw image is the main directory and the thumbnail its only child, so the
            // count is 1.
            TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub_ifds);
            raw_ifd(t, stored, options);
            TIFFWriteDirectory(t);
            rgb_ifd(t, thumbnail, 1);
            TIFFWriteDirectory(t);
            break;
        }
    }
}

std::array<double, 2> write_streamed_panorama(const std::filesystem::path& out, const std::string& options,
                                              int width, int height, int left, int top, int face_width) {
    // The astronaut's face and the crop around it in astronaut.png.
    constexpr int kFaceLeft = 175, kFaceTop = 70, kFaceWidth = 100, kFaceHeight = 120;
    constexpr int kCropLeft = 135, kCropTop = 25, kCropWidth = 180, kCropHeight = 200;
    if (VIPS_INIT("tavro-tests") != 0) throw std::runtime_error("libvips did not start");
    Image astronaut(vips_image_new_from_file((std::string(TAVRO_SAMPLES_DIR) + "/astronaut.png").c_str(), nullptr));
    check(astronaut != nullptr, "astronaut.png");
    VipsImage* step = nullptr;
    check(vips_extract_area(astronaut.get(), &step, kCropLeft, kCropTop, kCropWidth, kCropHeight, nullptr) == 0,
          "crop");
    // Each result gets an owner before step is overwritten by the next call.
    Image crop(step);
    // Resizing the whole crop by this factor makes the face itself face_width wide: 50 gives 0.5
    // and a crop of about 90 x 100.
    const double scale = static_cast<double>(face_width) / kFaceWidth;
    check(vips_resize(crop.get(), &step, scale, nullptr) == 0, "resize");
    Image face(step);
    check(vips_black(&step, width, height, "bands", 3, nullptr) == 0, "black");
    Image black(step);
    check(vips_linear1(black.get(), &step, 1.0, 128.0, "uchar", TRUE, nullptr) == 0, "grey");
    Image grey(step);
    // The canvas keeps its size, so left and top have to leave room for the scaled crop or its
    // overhang is cut off.
    check(vips_insert(grey.get(), face.get(), &step, left, top, nullptr) == 0, "insert");
    Image picture(step);
    const std::string target = out.string() + options;
    check(vips_image_write_to_file(picture.get(), target.c_str(), nullptr) == 0, target);
    // The face centre as fractions of the width and height. Inside the unscaled crop it lies at
    // (90, 105); with a scale of 0.5, left 1000 and width 4000, the first value is (1000 + 45) /
    // 4000 = 0.26125.
    return {(left + (kFaceLeft - kCropLeft + kFaceWidth / 2.0) * scale) / width,
            (top + (kFaceTop - kCropTop + kFaceHeight / 2.0) * scale) / height};
}

void write_bmp(const RgbPicture& picture, int version, const std::filesystem::path& out) {
    const bool v5 = version == 5;
    // The header size is also how a reader tells the variants apart. With the 14-byte file header,
    // pixels start at byte 138 for version 5 and at 54 for any other version.
    const std::uint32_t header = v5 ? 124 : 40;
    const int bytes_per_pixel = v5 ? 4 : 3;
    // Rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
    // Four-byte pixels need no padding.
    const std::uint32_t row = (static_cast<std::uint32_t>(picture.width) * bytes_per_pixel + 3) & ~3u;
    const std::uint32_t offset = 14 + header + (v5 ? 0 : 0);
    std::string file;
    auto put = [&](std::uint32_t v, int size) {
        // Writes the lowest byte first, as BMP requires. A negative height arrives in two's
        // complement, so -2 becomes FE FF FF FF.
        for (int i = 0; i < size; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    file += "BM";
    put(offset + row * picture.height, 4);
    put(0, 4);
    put(offset, 4);
    put(header, 4);
    put(static_cast<std::uint32_t>(picture.width), 4);
    put(static_cast<std::uint32_t>(v5 ? -picture.height : picture.height), 4);  // v5: top-down
    put(1, 2);
    put(static_cast<std::uint32_t>(bytes_per_pixel * 8), 2);
    put(v5 ? 3 : 0, 4);  // BI_BITFIELDS or BI_RGB
    put(row * picture.height, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    if (v5) {
        // The masks apply to a little-endian 32-bit pixel, so red in bits 16 to 23 is the third
        // byte in the file. That matches the blue, green, red, alpha order written below.
        put(0x00FF0000, 4);  // red, green, blue, alpha masks
        put(0x0000FF00, 4);
        put(0x000000FF, 4);
        put(0xFF000000, 4);
        put(0x73524742, 4);  // LCS_sRGB
        file.append(36 + 12, '\0');  // endpoints and gamma, unused for sRGB
        put(4, 4);                    // LCS_GM_IMAGES
        // Completes the 124 bytes: 40 of basic fields, 16 of masks, 4 of colour space, 48 of
        // endpoints and gamma, 4 of intent and these 12.
        file.append(12, '\0');        // profile data, size, reserved
    }
    for (int i = 0; i < picture.height; ++i) {
        // A positive height means that the bottom row comes first: with 3 rows, the first one
        // written is row 2.
        const int y = v5 ? i : picture.height - 1 - i;
        // Starts out as zeros, so the padding after the last pixel needs no step of its own.
        std::string line(row, '\0');
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* rgb = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3];
            line[x * bytes_per_pixel + 0] = static_cast<char>(rgb[2]);
            line[x * bytes_per_pixel + 1] = static_cast<char>(rgb[1]);
            line[x * bytes_per_pixel + 2] = static_cast<char>(rgb[0]);
            // Full alpha, since a zero here would make the pixel transparent to a reader that
            // honours the mask.
            if (v5) line[x * bytes_per_pixel + 3] = '\xFF';
        }
        file += line;
    }
    std::ofstream(out, std::ios::binary) << file;
}

}  // namespace tavro::test
