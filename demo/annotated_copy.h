// The demo's annotated copy of a photo: what the detector found and the
// library's focus point, drawn on the upright photo.
#pragma once

#include <string>

namespace tavro::demo {

// Writes `output` as PNG: the upright image shrunk to at most 1200 px (a
// smaller one keeps its size), the detector's face boxes in green and, when
// `has_point`, the focus point (normalized, origin top-left) in red. libvips
// must be started. False when the image cannot be read or the file written.
bool write_annotated_copy(const std::string& input, const std::string& output, bool has_point, double focus_x,
                          double focus_y);

}  // namespace tavro::demo
