// What the worker needs of the process that starts it: the library checks
// these before a start, so that a host that cannot give them hears so at once.
#pragma once

#include <cstdint>

namespace tavro::protocol {

// The least address space (RLIMIT_AS) the worker serves in: ready, with its
// models built and its threads started, it holds 1.1 GB; four calls at once
// on a 24-megapixel JPEG take it to 1.5 GB.
constexpr std::uint64_t kWorkerLeastAddressSpace = std::uint64_t{2} << 30;

}  // namespace tavro::protocol
