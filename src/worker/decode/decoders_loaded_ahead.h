// Decoders that read files of their own at first use (configuration,
// modules), made to do so before the sandbox, which refuses every path.
#pragma once

namespace tavro::worker {

// Decodes a tiny PSD, TGA and BMP: ImageMagick reads its configuration
// files (its format magic, its policy) the first time it reads a file. A decoder that fails here is only missing
// later; start-up goes on.
void load_decoders_ahead();

}  // namespace tavro::worker
