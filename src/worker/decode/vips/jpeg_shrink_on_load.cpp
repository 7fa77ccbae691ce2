#include "worker/decode/vips/jpeg_shrink_on_load.h"

// libjpeg's header needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <string_view>

namespace tavro::worker {
namespace {

int long_edge_of(VipsImage* image) { return std::max(vips_image_get_width(image), vips_image_get_height(image)); }

// The largest power of two up to 8 whose shrink keeps the long edge at or above `long_edge`.
int shrink_for(int full_long_edge, int long_edge) {
    int shrink = 8;
    while (shrink > 1 && (full_long_edge + shrink - 1) / shrink < long_edge) shrink /= 2;
    return shrink;
}

// Rows decoded between hand-overs: a search starts on the top of the image early.
constexpr int kStripRows = 64;
// So many warnings mean data that is mostly not JPEG.
constexpr long kMaxWarnings = 100;

// libjpeg's errors end in a longjmp back to the call that began the step;
// its warnings are counted, and the end of the data is remembered.
struct ErrorTrap {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer is this struct's
    std::jmp_buf jump;
    bool truncated = false;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    if (level >= 0) return;  // trace messages
    if (info->err->msg_code == JWRN_JPEG_EOF) trap->truncated = true;
    if (++info->err->num_warnings >= kMaxWarnings) std::longjmp(trap->jump, 1);
}

// libjpeg's input from a libvips source, read as libjpeg asks.
struct SourceReader {
    jpeg_source_mgr manager;  // first, so that libjpeg's pointer is this struct's
    VipsSource* source;
    std::array<JOCTET, 64 * 1024> buffer;
};

void start_reading(j_decompress_ptr) {}
void stop_reading(j_decompress_ptr) {}

boolean fill_buffer(j_decompress_ptr info) {
    auto* reader = reinterpret_cast<SourceReader*>(info->src);
    const gint64 read = vips_source_read(reader->source, reader->buffer.data(), reader->buffer.size());
    if (read <= 0) {
        // libjpeg's own way with data that ends early: warn, then end the image.
        WARNMS(info, JWRN_JPEG_EOF);
        reader->buffer[0] = 0xFF;
        reader->buffer[1] = JPEG_EOI;
        reader->manager.bytes_in_buffer = 2;
    } else {
        reader->manager.bytes_in_buffer = static_cast<std::size_t>(read);
    }
    reader->manager.next_input_byte = reader->buffer.data();
    return TRUE;
}

void skip_bytes(j_decompress_ptr info, long count) {
    auto* reader = reinterpret_cast<SourceReader*>(info->src);
    while (count > 0) {
        if (reader->manager.bytes_in_buffer == 0) fill_buffer(info);
        const std::size_t step = std::min(static_cast<std::size_t>(count), reader->manager.bytes_in_buffer);
        reader->manager.next_input_byte += step;
        reader->manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

// One decompression and its error trap and input. The steps below call
// libjpeg under setjmp and hold nothing with a destructor, which a longjmp
// would skip.
struct Decompression {
    explicit Decompression(VipsSource* source) {
        info.err = jpeg_std_error(&trap.manager);
        trap.manager.error_exit = on_error;
        trap.manager.emit_message = on_message;
        reader.source = source;
        reader.manager.init_source = start_reading;
        reader.manager.fill_input_buffer = fill_buffer;
        reader.manager.skip_input_data = skip_bytes;
        reader.manager.resync_to_restart = jpeg_resync_to_restart;
        reader.manager.term_source = stop_reading;
        reader.manager.bytes_in_buffer = 0;
        reader.manager.next_input_byte = nullptr;
    }
    ~Decompression() {
        if (created) jpeg_destroy_decompress(&info);
    }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;

    jpeg_decompress_struct info{};
    ErrorTrap trap;
    SourceReader reader{};
    bool created = false;
};

enum class Step { Done, Failed, NotRgb };

// Reads the header and starts decoding at the shrink that suits `long_edge`.
Step start(Decompression& d, int long_edge) {
    if (setjmp(d.trap.jump)) return Step::Failed;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.src = &d.reader.manager;
    jpeg_read_header(&d.info, TRUE);
    if (d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK) return Step::NotRgb;
    d.info.out_color_space = JCS_RGB;
    d.info.scale_num = 1;
    const int full_long_edge = static_cast<int>(std::max(d.info.image_width, d.info.image_height));
    d.info.scale_denom = static_cast<unsigned>(shrink_for(full_long_edge, long_edge));
    jpeg_start_decompress(&d.info);
    return d.info.output_components == 3 ? Step::Done : Step::Failed;
}

// Decodes rows up to `end` into `rgb`, whose rows are `stride` bytes apart.
Step read_rows(Decompression& d, unsigned char* rgb, std::size_t stride, unsigned end) {
    if (setjmp(d.trap.jump)) return Step::Failed;
    while (d.info.output_scanline < end) {
        JSAMPROW row = rgb + d.info.output_scanline * stride;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    return Step::Done;
}

Step finish(Decompression& d) {
    if (setjmp(d.trap.jump)) return Step::Failed;
    jpeg_finish_decompress(&d.info);
    return Step::Done;
}

// EXIF orientation 2-8 applied, as libvips' autorot does.
cv::Mat turned_upright(const cv::Mat& stored, int orientation) {
    cv::Mat upright;
    switch (orientation) {
    case 2: cv::flip(stored, upright, 1); break;
    case 3: cv::rotate(stored, upright, cv::ROTATE_180); break;
    case 4: cv::flip(stored, upright, 0); break;
    case 5: cv::transpose(stored, upright); break;
    case 6: cv::rotate(stored, upright, cv::ROTATE_90_CLOCKWISE); break;
    case 7:
        cv::transpose(stored, upright);
        cv::flip(upright, upright, -1);
        break;
    case 8: cv::rotate(stored, upright, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: upright = stored; break;
    }
    return upright;
}

// libjpeg's own texts name its internals; the reason is the one libvips'
// failures give.
DecodedImage corrupt() { return {std::nullopt, "the image data is corrupt"}; }

}  // namespace

bool holds_jpeg(VipsSource* source) {
    const char* loader = vips_foreign_find_load_source(source);
    if (!loader) {
        vips_error_clear();
        return false;
    }
    return std::string_view(loader) == "VipsForeignLoadJpegSource";
}

std::optional<DecodedImage> decode_jpeg_shrunk(VipsSource* source, int long_edge, int given_orientation,
                                               const RowsDecoded& rows_decoded) {
    // The EXIF orientation as libvips reads it, from the header alone.
    int orientation = given_orientation;
    if (!orientation) {
        GObjectPtr<VipsImage> header(vips_image_new_from_source(source, "", nullptr));
        if (!header) return DecodedImage{std::nullopt, vips_failure_reason()};
        orientation = vips_image_get_orientation(header.get());
    }
    if (vips_source_rewind(source)) return DecodedImage{std::nullopt, vips_failure_reason()};

    Decompression d(source);
    const Step started = start(d, long_edge);
    if (started == Step::NotRgb) return std::nullopt;
    if (started == Step::Failed) return corrupt();
    const int full_width = static_cast<int>(d.info.image_width);
    const int full_height = static_cast<int>(d.info.image_height);
    cv::Mat stored(static_cast<int>(d.info.output_height), static_cast<int>(d.info.output_width), CV_8UC3);
    const bool final_as_decoded = orientation <= 1 && std::max(stored.cols, stored.rows) <= long_edge;
    for (int top = 0; top < stored.rows; top += kStripRows) {
        const int end = std::min(stored.rows, top + kStripRows);
        if (read_rows(d, stored.data, stored.step[0], static_cast<unsigned>(end)) != Step::Done) return corrupt();
        if (d.trap.truncated) return corrupt();
        if (final_as_decoded && rows_decoded) rows_decoded(stored, end);
    }
    if (finish(d) != Step::Done) return corrupt();
    if (final_as_decoded) return DecodedImage{std::move(stored), {}};

    cv::Mat upright = turned_upright(stored, orientation);
    stored.release();
    if (std::max(upright.cols, upright.rows) > long_edge) {
        // Sized from the full image, as libvips' thumbnail sizes it.
        const bool wide = (upright.cols >= upright.rows);
        const int full_long = std::max(full_width, full_height);
        const int full_short = std::min(full_width, full_height);
        const int short_side =
            std::max(1, static_cast<int>(std::lround(static_cast<double>(full_short) * long_edge / full_long)));
        cv::Mat resized;
        cv::resize(upright, resized, wide ? cv::Size(long_edge, short_side) : cv::Size(short_side, long_edge), 0, 0,
                   cv::INTER_AREA);
        upright = resized;
    }
    if (rows_decoded) rows_decoded(upright, upright.rows);
    return DecodedImage{std::move(upright), {}};
}

GObjectPtr<VipsImage> load_jpeg_shrunk(VipsSource* source, int long_edge, int given_orientation) {
    GObjectPtr<VipsImage> header(vips_image_new_from_source(source, "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!header) return nullptr;
    const int full_long_edge = long_edge_of(header.get());
    const int orientation = given_orientation ? given_orientation : vips_image_get_orientation(header.get());
    header.reset();
    const int shrink = shrink_for(full_long_edge, long_edge);

    // Turning needs the pixels in any order; an upright image streams top to bottom.
    const VipsAccess access = orientation > 1 ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
    GObjectPtr<VipsImage> loaded(vips_image_new_from_source(source, "", "shrink", shrink, "access", access, "fail_on",
                                                            VIPS_FAIL_ON_ERROR, nullptr));
    if (!loaded) return nullptr;
    VipsImage* step = nullptr;
    if (given_orientation) {
        if (vips_copy(loaded.get(), &step, nullptr)) return nullptr;
        loaded.reset(step);
        vips_image_set_int(loaded.get(), VIPS_META_ORIENTATION, given_orientation);
    }
    if (vips_autorot(loaded.get(), &step, nullptr)) return nullptr;
    GObjectPtr<VipsImage> upright(step);
    if (long_edge_of(upright.get()) <= long_edge) return upright;
    if (vips_thumbnail_image(upright.get(), &step, long_edge, "height", long_edge, "size", VIPS_SIZE_DOWN, nullptr))
        return nullptr;
    return GObjectPtr<VipsImage>(step);
}

}  // namespace tavro::worker
