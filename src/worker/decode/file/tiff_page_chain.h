// How far a TIFF's chain of directories (pages) is read: libtiff walks the
// whole chain whenever libvips opens the file (about 14-58 us a page, and
// memory for each), so a file of 200,000 pages cost seconds on every call.
#pragma once

#include <cstdint>
#include <optional>

#include "worker/decode/file/opened_file.h"

namespace tavro::worker {

// Directories read of a TIFF at most: more than any pyramid has levels
// (libvips reads at most 256), and one page is all a call needs.
inline constexpr int kMaxTiffPages = 1024;

// The next-directory field that ends the chain after `pages` directories:
// its offset in the file and its size (4 bytes, 8 in a BigTIFF).
struct TiffChainCut {
    std::int64_t offset = 0;
    int size = 0;
};

// Where to cut the chain of the TIFF (classic or BigTIFF, either byte
// order) in `file` so that it ends after `pages` directories; nothing when
// it is no TIFF, ends by then, or points outside the file before then
// (which libtiff reports itself).
std::optional<TiffChainCut> tiff_chain_cut(const OpenedFile& file, int pages = kMaxTiffPages);

}  // namespace tavro::worker
