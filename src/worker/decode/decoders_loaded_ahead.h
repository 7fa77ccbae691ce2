// Decoders that read files of their own at first use (configuration,
// modules), made to do so before the sandbox, which refuses every path.
#pragma once

namespace tavro::worker {

// Decodes a tiny image in each such format: libvips' ImageMagick module
// reads ImageMagick's configuration and loads the format's coder module the
// first time it meets a format. A decoder that fails here is only missing
// later; start-up goes on.
void load_decoders_ahead();

}  // namespace tavro::worker
