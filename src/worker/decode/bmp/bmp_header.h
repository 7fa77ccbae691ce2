// BMP files: told by their header, and held to their pixel limits before
// libvips' ImageMagick loader (its BMP coder) decodes them.
#pragma once

#include <optional>
#include <string>

#include "worker/decode/file/opened_file.h"

namespace tavro::worker {

// A "BM" signature and one of the info-header sizes of Windows and OS/2 BMPs.
bool holds_bmp(const OpenedFile& file);

// Why the BMP in `file` is not decoded, from its header alone: a header cut
// short, or more pixels than the limit of its coding (run-length coded
// images have a lower one). Nothing when it may be decoded.
std::optional<std::string> bmp_refusal(const OpenedFile& file);

}  // namespace tavro::worker
