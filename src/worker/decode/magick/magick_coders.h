// ImageMagick as libvips' ImageMagick loader uses it here: its PSD, TGA and
// BMP coders and nothing else.
#pragma once

namespace tavro::worker {

// Starts ImageMagick (without its signal handlers), loads the PSD, TGA and
// BMP coder modules, points ImageMagick's coder search at no directory (so
// that neither libvips' start of ImageMagick, which asks for every coder,
// nor a file of any other format loads another module), and unregisters
// every other format the loaded modules brought (PSB, ICB, VDA, VST, BMP2,
// BMP3). Call before libvips' ImageMagick loader is first used.
void restrict_imagemagick_coders(const char* program);

}  // namespace tavro::worker
