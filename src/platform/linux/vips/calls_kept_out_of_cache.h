// Keeping the library's libvips operations out of libvips' operation cache.
#pragma once

namespace tavro::platform::linux_backend {

// libvips caches every operation it builds, the inner ones of a thumbnail or
// a loader too, and a cached operation keeps its images and the file's bytes
// behind them: after a few calls the host's cache held ~100 MB of the
// library's dead images. The cache's limits are the host's, so instead every
// operation class reports itself as not to be cached (libvips' own
// per-operation flag) when it is built on a thread inside one of the
// library's calls; elsewhere each class reports what it always did. Run once,
// after libvips and its modules have started; classes registered later keep
// their flags.
void keep_calls_out_of_cache();

}  // namespace tavro::platform::linux_backend
