// The level of a pyramidal TIFF that libvips' thumbnail reads.
#pragma once

#include <vips/vips.h>

#include <cstdint>

namespace tavro::worker {

struct TiffLevel {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size of the level libvips' thumbnail decodes the TIFF behind `source`
// from for a long edge of `long_edge`: the smallest level whose long edge
// reaches it, of the sub-IFDs or of a page pyramid (each page half the one
// before, as libvips requires); the first page's size for any other TIFF.
// `header` is the file's first page. Reads the levels' headers only.
TiffLevel tiff_level_read(VipsSource* source, VipsImage* header, int long_edge);

}  // namespace tavro::worker
