// A photo's pixels for the viewer through libvips, for the formats GTK's
// image loaders do not read. Needs libvips started (VIPS_INIT).
#pragma once

#include <cairo.h>

#include <string>

namespace tavro::viewer {

// The photo upright, its long edge at most 1600 px, as a cairo image
// surface the caller owns; null when libvips cannot read it.
cairo_surface_t* vips_thumbnail_surface(const std::string& path);

}  // namespace tavro::viewer
