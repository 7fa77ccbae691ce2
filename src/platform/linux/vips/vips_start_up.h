// Starting libvips with only the format modules the library reads.
#pragma once

namespace tavro::platform::linux_backend {

// Starts libvips without loading its format modules from its own directory,
// then loads those for photos (HEIF/AVIF and JPEG XL) by path. ImageMagick,
// PDF and slide-scanner modules are never mapped into the host: the library
// reads none of those formats, and each brings a large parser and its own
// libraries. VIPSHOME is as the host left it afterwards. Does nothing when
// libvips was started before (by the host, say): its modules are its own.
void start_vips_with_photo_modules();

}  // namespace tavro::platform::linux_backend
