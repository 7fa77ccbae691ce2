// libvips set-up shared by the image source and the face detector.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

namespace tavro::platform::linux_backend {

// Starts libvips once per process: no operation cache (nothing may outlive a
// call) and no warnings on the host's standard error.
void ensure_vips_started();

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The file as a libvips source, or null when the path names no regular file
// (a directory, FIFO, socket or device is never an image; a symlink counts as
// what it points to). The path is opened as it stands: unlike
// vips_image_new_from_file, no "[options]" suffix is parsed out of it.
GObjectPtr<VipsSource> open_vips_source(const std::string& path);

// libvips' accumulated error text for this thread, cleared afterwards.
std::string take_vips_error();

}  // namespace tavro::platform::linux_backend
