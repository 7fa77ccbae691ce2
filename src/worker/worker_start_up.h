// What the worker does once, before it serves: everything that needs files
// or new processes, then the sandbox.
#pragma once

#include <cstdint>
#include <optional>

namespace tavro::worker {

// Builds the detector's threads and models and loads what the decoders load
// on first use, then enters the sandbox. The sandbox layers held
// (protocol::SandboxLayer bits), or nothing when the worker cannot
// serve.
std::optional<std::uint32_t> start_up();

}  // namespace tavro::worker
