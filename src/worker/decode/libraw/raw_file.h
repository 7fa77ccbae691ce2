// Camera RAW files through libraw: the embedded JPEG preview when it is large
// enough, a half-size development otherwise.
#pragma once

#include <memory>

#include "worker/decode/file/opened_file.h"
#include "worker/decode/vips/working_image.h"

namespace tavro::worker {

class RawFileStream;
class RawParser;

class RawFile {
public:
    // The file when libraw takes it for a camera RAW, or null (plain JPEG,
    // PNG or TIFF, anything it does not know, or a file it cannot parse).
    static std::unique_ptr<RawFile> open(const OpenedFile& file);
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // The number of raw images (frames) in the file.
    int image_count() const;

    // Upright, the long edge at most `long_edge`; rows are told once, all
    // together, except on the preview path, which streams like a JPEG.
    DecodedImage decode(int long_edge, const RowsDecoded& rows_decoded);

private:
    RawFile(OpenedFile file);
    DecodedImage develop(int long_edge, const RowsDecoded& rows_decoded);

    struct DataErrors;
    OpenedFile file_;
    std::unique_ptr<RawFileStream> stream_;
    std::unique_ptr<RawParser> raw_;
    std::unique_ptr<DataErrors> data_errors_;
};

}  // namespace tavro::worker
