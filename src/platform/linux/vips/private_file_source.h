// The bytes of an image file as libvips reads them, safe from the file
// changing under a call.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <string>

#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {

// Files up to this size are read whole into private memory.
constexpr std::size_t kMaxFileInMemory = std::size_t{16} << 20;

// The file as a libvips source, or null when the path names no regular file
// (a directory, FIFO, socket or device is never an image; a symlink counts as
// what it points to) or it cannot be read; the reason is noted for
// vips_failure_reason(). The path is opened as the bytes it is: unlike
// vips_image_new_from_file, no "[options]" suffix is parsed out of it.
//
// libvips' own file sources map the file, and a file rewritten or truncated
// while it is mapped ends the process with SIGBUS. Here the file is never
// mapped: up to kMaxFileInMemory it is read whole into memory that the call
// owns; a larger one is read with read() as libvips asks for it, so a change
// gives the decoder short or different bytes, never a signal.
GObjectPtr<VipsSource> open_vips_source(const std::string& path);

}  // namespace tavro::platform::linux_backend
