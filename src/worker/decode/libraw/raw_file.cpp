#include "worker/decode/libraw/raw_file.h"

#include <libraw/libraw.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "worker/decode/libraw/raw_file_stream.h"

namespace tavro::worker {
namespace {

using namespace std::string_view_literals;

// libraw's allocations and its decoding time grow with the claimed raw size
// (16-bit raw data, then a half-size image of four 16-bit channels: 4 bytes
// a raw pixel), so that is checked before anything is unpacked. A
// lossless-JPEG DNG claiming 16384 x 16384 took 0.9 GB and decoded to black;
// 2^27 (512 MB at most) still takes the 102-megapixel sensors.
constexpr std::int64_t kMaxRawPixels = std::int64_t{1} << 27;
// Every raw encoding spends at least a bit per pixel (a Huffman code is one
// bit or more), so a file claiming more than 8 pixels per byte lies about its
// size, and libraw would allocate for the claim and fill it from nothing.
constexpr std::int64_t kMaxPixelsPerByte = 8;
// libraw's own cap on any one allocation for the raw data, in MB.
constexpr unsigned kMaxRawMemoryMb = 1024;

// libraw's flip (dcraw's: 1 mirror x, 2 mirror y, 4 transpose) as the EXIF
// orientation that libvips turns upright.
int exif_orientation(int flip) {
    static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? kOrientation[flip] : 1;
}

std::string libraw_failure(const char* what, int code) {
    return std::string("libraw: ") + what + ": " + libraw_strerror(code);
}

}  // namespace

// libraw, with the file offset of the preview it chose, which its public data leaves out.
class RawParser final : public LibRaw {
public:
    using LibRaw::LibRaw;
    INT64 preview_offset() const { return libraw_internal_data.internal_data.toffset; }
};

// Set by libraw's data-error callback: a raw whose data ran out or did not
// decode is a failure, not a dark or striped image.
struct RawFile::DataErrors {
    bool seen = false;
    static void record(void* self, const char*, const int) { static_cast<DataErrors*>(self)->seen = true; }
};

RawFile::RawFile(OpenedFile file)
    : file_(std::move(file)),
      stream_(std::make_unique<RawFileStream>(file_)),
      // No default callbacks: libraw's own print to standard error.
      raw_(std::make_unique<RawParser>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK)),
      data_errors_(std::make_unique<DataErrors>()) {
    raw_->set_dataerror_handler(&DataErrors::record, data_errors_.get());
}

// Members go in reverse order: libraw's buffers before the stream it reads from.
RawFile::~RawFile() = default;

std::unique_ptr<RawFile> RawFile::open(const OpenedFile& file) {
    // Formats libraw never reads are left to libvips without asking it.
    const std::string head = file.head(12);
    for (std::string_view signature : {"\xFF\xD8\xFF"sv, "\x89PNG"sv, "GIF8"sv, "BM"sv, "RIFF"sv, "\0\0\0\x0CjP"sv}) {
        if (std::string_view(head).substr(0, signature.size()) == signature) return nullptr;
    }
    std::unique_ptr<RawFile> raw(new RawFile(file));
    raw->raw_->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
    if (raw->raw_->open_datastream(raw->stream_.get()) != LIBRAW_SUCCESS) return nullptr;
    if (raw->raw_->imgdata.idata.raw_count == 0) return nullptr;
    return raw;
}

int RawFile::image_count() const { return static_cast<int>(raw_->imgdata.idata.raw_count); }

DecodedImage RawFile::decode(int long_edge, const RowsDecoded& rows_decoded) {
    const auto& sizes = raw_->imgdata.sizes;
    const std::int64_t pixels = std::int64_t{sizes.raw_width} * sizes.raw_height;
    if (pixels > kMaxRawPixels || pixels > kMaxPixelsPerByte * file_.size())
        return {std::nullopt, "the image is too large: the raw image claims " + std::to_string(sizes.raw_width) +
                                  " x " + std::to_string(sizes.raw_height) + " pixels, more than this " +
                                  std::to_string(file_.size()) + "-byte file can hold or this detector decodes"};

    // A preview that does not start as a JPEG is left alone: libraw would
    // decode it with libjpeg, whose warnings go to the host's standard error.
    const auto& thumbnail = raw_->imgdata.thumbnail;
    unsigned char start[3] = {};
    const bool jpeg_preview = file_.read_at(raw_->preview_offset(), start, sizeof start) == sizeof start &&
                              start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
    if (jpeg_preview && std::max(thumbnail.twidth, thumbnail.theight) >= long_edge &&
        raw_->unpack_thumb() == LIBRAW_SUCCESS &&
        thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG && thumbnail.thumb != nullptr) {
        // libraw leaves the preview as the camera stored it, sideways for a
        // portrait; the raw's orientation applies to it too.
        auto preview = decode_jpeg_in_memory(thumbnail.thumb, thumbnail.tlength, long_edge,
                                             exif_orientation(sizes.flip), rows_decoded);
        if (preview) return std::move(*preview);
    }
    return develop(long_edge, rows_decoded);
}

DecodedImage RawFile::develop(int long_edge, const RowsDecoded& rows_decoded) {
    auto& params = raw_->imgdata.params;
    params.half_size = 1;       // one pixel per 2x2 cell: no demosaicing, a quarter of the work
    params.use_camera_wb = 1;   // the camera's white balance, as the photographer saw it
    params.no_auto_bright = 1;  // auto-brightness can blow a bright scene to white
    params.output_bps = 8;
    params.output_color = 1;    // sRGB
    int code = raw_->unpack();
    if (code != LIBRAW_SUCCESS) return {std::nullopt, libraw_failure("unpacking the raw data", code)};
    if (data_errors_->seen || stream_->failed())
        return {std::nullopt, "libraw: the raw data is damaged or ends early"};
    code = raw_->dcraw_process();
    if (code != LIBRAW_SUCCESS) return {std::nullopt, libraw_failure("developing the raw data", code)};

    int made = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> developed(
        raw_->dcraw_make_mem_image(&made), &LibRaw::dcraw_clear_mem);
    if (!developed || made != LIBRAW_SUCCESS)
        return {std::nullopt, libraw_failure("making the developed image", made)};
    if (developed->type != LIBRAW_IMAGE_BITMAP || developed->colors != 3 || developed->bits != 8)
        return {std::nullopt, "libraw: the developed image is not 8-bit RGB"};

    const cv::Mat image(developed->height, developed->width, CV_8UC3, developed->data);
    cv::Mat rgb;
    const int edge = std::max<int>(developed->width, developed->height);
    if (edge > long_edge) {
        const double scale = static_cast<double>(long_edge) / edge;
        cv::resize(image, rgb, cv::Size(), scale, scale, cv::INTER_AREA);
    } else {
        rgb = image.clone();
    }
    if (rows_decoded) rows_decoded(rgb, rgb.rows);
    return {std::move(rgb), {}};
}

}  // namespace tavro::worker
