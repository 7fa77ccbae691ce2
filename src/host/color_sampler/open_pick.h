// The one open pick, held by tavro_sample_color until its delivery begins.
#pragma once

namespace tavro {

// Releases the open pick's sampler, so that tavro_sample_color may start a new
// pick from here on. The delivery step calls it first; main thread only.
void close_open_pick();

}  // namespace tavro
