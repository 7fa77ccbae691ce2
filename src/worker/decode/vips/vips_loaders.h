// The libvips readers this worker uses, and no others.
#pragma once

namespace tavro::worker {

// Loads libvips' HEIF, JPEG XL and ImageMagick modules from libvips' module
// directory by name (libvips was started without modules). A module that
// is missing leaves its formats unread.
void load_listed_vips_modules();

// Blocks every libvips loader but those of the listed formats: JPEG, PNG,
// TIFF, JPEG 2000, WebP, JPEG XL, HEIF/AVIF, GIF and ImageMagick's (which
// reads only the coders restrict_imagemagick_coders leaves). A blocked
// loader takes no file: the file is no image.
void block_unlisted_vips_loaders();

}  // namespace tavro::worker
