// The worker's resource limits inside its sandbox, from measurement.
#pragma once

#include "worker/sandbox/enter_sandbox.h"

namespace tavro::worker {

// Address space: the ready worker (models built, 15 threads, each with its
// stack and malloc arena reserved) holds 1.1 GB; four calls at once on a
// 24-megapixel JPEG take it to 1.5 GB, and four at once on the largest
// images the pixel limits then let through (an 8192 x 4096 BMP, over
// ImageMagick's 6144 x 4096 now) to 2.7 GB; the decodes in flight share a
// 2.5 GiB budget besides.
// 4 GiB leaves room above that; a bomb that gets past the pixel limits
// fails its allocations here instead of taking the machine's memory.
// Descriptors: every number stays below the limit. The worker holds 4 of
// its own and at most 11 requests (6 answered, 4 waiting, 1 being
// received) of 2 descriptors and libvips' copy each: 29 at most were seen
// with 64 requests queued; 128 leaves room.
// Threads: the ready worker has 15 (the main thread, 6 serving, up to 4
// detecting, 3 detector workers, libvips' one), its watcher is one more, and
// libvips may start a thread for each decode at once; 64 leaves room and
// keeps a worker taken over from making thousands.
inline constexpr SandboxLimits kSandboxLimits{std::uint64_t{4} << 30, 128, 64};

}  // namespace tavro::worker
