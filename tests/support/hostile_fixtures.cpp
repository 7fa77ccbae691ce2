/*
 * Produces image files and EXIF blocks in two ways. The JPEG and GIF writers let libvips encode a
 * small grey image in memory, then overwrite size fields or splice in a segment; the PNG, JPEG
 * 2000 and BMP writers and the EXIF builders lay down the bytes themselves. Byte order belongs to
 * each format, so the big-endian and little-endian helpers are not interchangeable. Literals with
 * zero bytes are given an explicit length, since they would otherwise end at the first zero.
 */
#include "hostile_fixtures.h"

#include <vips/vips.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavro::test {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// libvips collects messages in one shared buffer. The text is copied out before clearing, so that
// a later failure does not repeat this one.
void check(int status, const std::string& what) {
    if (status != 0) {
        std::string text = what + ": " + vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(text);
    }
}

void ensure_vips() {
    // The static runs the start-up once and remembers its result, so after a failure later calls
    // throw as well.
    static const bool started = [] { return VIPS_INIT("tavro-tests") == 0; }();
    if (!started) throw std::runtime_error("libvips did not start");
}

Image grey(int width, int height) {
    ensure_vips();
    VipsImage* raw = nullptr;
    check(vips_black(&raw, width, height, nullptr), "black");
    // Takes ownership of the first image before the next call overwrites raw.
    Image black(raw);
    // Black is 0, so each pixel becomes 0 * 1 + 128 = 128. The "uchar" option keeps 8-bit output
    // where this operation would otherwise give floats.
    check(vips_linear1(black.get(), &raw, 1.0, 128.0, "uchar", TRUE, nullptr), "grey");
    return Image(raw);
}

std::string jpeg_bytes(int width, int height, bool progressive = false) {
    Image image = grey(width, height);
    void* buffer = nullptr;
    std::size_t size = 0;
    check(vips_jpegsave_buffer(image.get(), &buffer, &size, "strip", TRUE, "interlace", progressive, nullptr),
          "jpegsave");
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Most significant byte first: 8 is written as 00 00 00 08, where put_le32 writes 08 00 00 00.
void put_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_le16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_png_chunk(std::ofstream& file, const char* type, const std::string& data) {
    std::string chunk;
    put_be32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk += type;
    chunk += data;
    // The checksum covers the type and the data but not the length, hence the skip of four bytes.
    // For an empty IEND it covers just the four type letters.
    const auto* typed = reinterpret_cast<const Bytef*>(chunk.data() + 4);
    std::string crc;
    put_be32(crc, static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(chunk.size() - 4))));
    file << chunk << crc;
}

void write_file(const std::filesystem::path& out, const std::string& bytes) {
    std::ofstream file(out, std::ios::binary);
    file << bytes;
    if (!file) throw std::runtime_error("cannot write " + out.string());
}

}  // namespace

void write_grey_image(const std::filesystem::path& out, int width, int height) {
    Image image = grey(width, height);
    check(vips_image_write_to_file(image.get(), out.c_str(), nullptr), out.string());
}

void write_png_bomb(const std::filesystem::path& out, int width, int height) {
    std::ofstream file(out, std::ios::binary);
    file << std::string("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1-bit grey, deflate, no filter, no interlace
    put_png_chunk(file, "IHDR", header);

    // Each row is a filter byte and width bits, all zero. Run-length deflate
    // makes the pass over more than a gigabyte of zeros quick.
    const std::vector<Bytef> row(1 + (static_cast<std::size_t>(width) + 7) / 8, 0);
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string compressed;
    std::array<Bytef, 1 << 16> chunk{};
    auto drain = [&](int flush) {
        // A completely filled output buffer may mean that deflate has more to give, so it is
        // called again until some space is left over.
        do {
            stream.next_out = chunk.data();
            stream.avail_out = chunk.size();
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    for (int y = 0; y < height; ++y) {
        stream.next_in = const_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        drain(Z_NO_FLUSH);
    }
    // Makes deflate write out what it still holds and close the stream; without it the IDAT data
    // would be cut short.
    drain(Z_FINISH);
    deflateEnd(&stream);
    put_png_chunk(file, "IDAT", compressed);
    put_png_chunk(file, "IEND", "");
    if (!file) throw std::runtime_error("cannot write " + out.string());
}

void write_jpeg2000_claiming(const std::filesystem::path& out, int width, int height) {
    std::string bytes("\xff\x4f", 2);  // SOC
    // SIZ: one 8-bit component, one tile the size of the image.
    bytes += std::string("\xff\x51\x00\x29\x00\x00", 6);
    // The segment length 0x29 is 41 bytes: 2 for itself, 2 for capabilities, 32 for the eight
    // numbers written below, 2 for the component count and 3 for the component.
    const auto size = [&] {
        put_be32(bytes, static_cast<std::uint32_t>(width));
        put_be32(bytes, static_cast<std::uint32_t>(height));
    };
    // The order is image extent, image origin, tile extent, tile origin. Equal extents with zero
    // origins are what make it a single tile.
    size();
    put_be32(bytes, 0);
    put_be32(bytes, 0);
    size();
    put_be32(bytes, 0);
    put_be32(bytes, 0);
    // One component; its precision is stored as bits minus one, so 7 means 8 bits, followed by 1 x
    // 1 sampling.
    bytes += std::string("\x00\x01\x07\x01\x01", 5);
    // COD: LRCP, one layer, no colour transform, no decomposition levels,
    // 64 x 64 code blocks, the reversible 5-3 wavelet.
    bytes += std::string("\xff\x52\x00\x0c\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01", 14);
    // QCD: no quantization, one subband.
    bytes += std::string("\xff\x5c\x00\x04\x40\x40", 6);
    // One tile-part with an empty body, then EOC.
    bytes += std::string("\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x0e\x00\x01\xff\x93", 14);
    // The tile-part above gives its length as 0x0e, 14 bytes: 12 for the SOT segment with its
    // marker and 2 for SOD, which leaves none for coded data.
    bytes += std::string("\xff\xd9", 2);
    write_file(out, bytes);
}

void write_rle_bmp_claiming(const std::filesystem::path& out, int width, int height) {
    std::string bytes = "BM";
    // 14 + 40 + 1024 + 2 bytes: file header, info header, palette and the end code. A change to
    // any of these parts must be carried over here.
    put_le32(bytes, 1080);                 // file size
    put_le32(bytes, 0);
    put_le32(bytes, 14 + 40 + 256 * 4);    // pixel data offset
    put_le32(bytes, 40);                   // BITMAPINFOHEADER
    put_le32(bytes, static_cast<std::uint32_t>(width));
    put_le32(bytes, static_cast<std::uint32_t>(height));
    put_le16(bytes, 1);
    put_le16(bytes, 8);
    put_le32(bytes, 1);                    // BI_RLE8
    put_le32(bytes, 2);                    // bytes of pixel data
    put_le32(bytes, 2835);
    put_le32(bytes, 2835);
    put_le32(bytes, 256);
    put_le32(bytes, 0);
    // Repeats i in the blue, green and red bytes and leaves the fourth zero: entry 5 is 05 05 05
    // 00, a grey ramp.
    for (std::uint32_t i = 0; i < 256; ++i) put_le32(bytes, i * 0x010101);
    bytes += std::string("\x00\x01", 2);  // end of bitmap
    write_file(out, bytes);
}

void write_jpeg_claiming(const std::filesystem::path& out, int width, int height, bool progressive) {
    std::string bytes = jpeg_bytes(8, 8, progressive);
    // Frame header: FF C0 (baseline) or C2 (progressive), length, precision, height, width.
    const std::size_t frame = bytes.find(progressive ? "\xff\xc2" : "\xff\xc0");
    if (frame == std::string::npos) throw std::runtime_error("no frame header");
    // Counted from the marker, bytes 2 and 3 are the length and 4 the precision, so height starts
    // at 5 and width at 7. A height of 300 is stored as 01 2C.
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xff);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xff);
    write_file(out, bytes);
}

void write_gif_claiming(const std::filesystem::path& out, int width, int height) {
    Image image = grey(8, 8);
    void* buffer = nullptr;
    std::size_t size = 0;
    check(vips_gifsave_buffer(image.get(), &buffer, &size, nullptr), "gifsave");
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    auto put_size = [&](std::size_t at) {
        bytes[at] = static_cast<char>(width & 0xff);
        bytes[at + 1] = static_cast<char>(width >> 8);
        bytes[at + 2] = static_cast<char>(height & 0xff);
        bytes[at + 3] = static_cast<char>(height >> 8);
    };
    // The screen size follows the six-byte signature; GIF stores width before height, low byte
    // first.
    put_size(6);  // logical screen
    // The image descriptor: 2C, left, top, width, height.
    const std::size_t frame = bytes.find(std::string("\x2c\x00\x00\x00\x00", 5), 13);
    if (frame == std::string::npos) throw std::runtime_error("no image descriptor");
    // The separator and the zero left and top take five bytes, so the frame's size comes next. The
    // search began at 13, past the signature and the screen descriptor.
    put_size(frame + 5);
    write_file(out, bytes);
}

void write_jpeg_with_app1(const std::filesystem::path& out, const std::string& payload) {
    // The 16-bit segment length counts its own two bytes, so 65535 - 2 bytes remain for the
    // payload.
    if (payload.size() > 65533) throw std::invalid_argument("an APP1 segment holds at most 65533 bytes");
    const std::string bytes = jpeg_bytes(64, 64);
    const std::uint16_t length = static_cast<std::uint16_t>(payload.size() + 2);
    std::string segment = "\xff\xe1";
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xff));
    // The first two bytes are the start marker; the new segment goes between it and the rest of
    // the encoded file.
    write_file(out, bytes.substr(0, 2) + segment + payload + bytes.substr(2));
}

std::string exif_with_long_description(std::size_t size) {
    std::string exif("Exif\0\0", 6);
    exif += "II*";
    exif.push_back('\0');
    put_le32(exif, 8);  // IFD0 right after the TIFF header
    put_le16(exif, 2);
    put_le16(exif, 0x010e);  // ImageDescription, ASCII
    put_le16(exif, 2);
    // Everything but the description takes 44 bytes, so a size of 1000 leaves 956 for it. A size
    // below 44 would wrap around, so callers must ask for well over that.
    const std::size_t description_size = size - 6 - 8 - 2 - 2 * 12 - 4;
    put_le32(exif, static_cast<std::uint32_t>(description_size));
    // Offsets count from the TIFF header, not from the "Exif" prefix: 38 here is byte 44 of the
    // block, right after the directory.
    put_le32(exif, 8 + 2 + 2 * 12 + 4);
    put_le16(exif, 0x0112);  // Orientation, SHORT, upright
    put_le16(exif, 3);
    put_le32(exif, 1);
    // A SHORT fills only the first half of the four-byte value field; the zero after it is
    // padding.
    put_le16(exif, 1);
    put_le16(exif, 0);
    put_le32(exif, 0);  // no next IFD
    exif.append(description_size - 1, 'd');
    // The terminating zero is part of the count stored in the directory, hence the fill of one
    // byte less.
    exif.push_back('\0');
    if (exif.size() != size) throw std::logic_error("EXIF block size");
    return exif;
}

std::string malformed_exif(std::size_t size) {
    std::string exif("Exif\0\0", 6);
    exif += "MM";
    exif.push_back('\0');
    exif.push_back('*');
    put_be32(exif, 8);
    // 0xffff entries claimed; each points at a count and an offset far past the end.
    exif += "\xff\xff";
    // A fixed seed gives the same block of a given size on every run.
    std::uint32_t state = 12345;
    while (exif.size() < size) {
        state = state * 1103515245u + 12345u;
        const std::uint16_t tag = static_cast<std::uint16_t>(state >> 16);
        exif.push_back(static_cast<char>(tag >> 8));
        exif.push_back(static_cast<char>(tag & 0xff));
        exif += std::string("\x00\x07", 2);  // UNDEFINED
        put_be32(exif, 0x7fffffff);
        // The first entry gets 0xffffffd8, as 24 bytes precede its offset; adding its count goes
        // beyond 32 bits.
        put_be32(exif, 0xfffffff0u - static_cast<std::uint32_t>(exif.size()));
    }
    // Entries are 12 bytes long, so the loop can overshoot; this cuts the last one to reach the
    // exact size.
    exif.resize(size);
    return exif;
}

}  // namespace tavro::test
