// What the worker does once, before it serves: everything that needs files
// or new processes, then the sandbox, then its threads.
#pragma once

#include <cstdint>
#include <optional>

namespace tavro::worker {

// Why start-up failed, as the worker's exit status.
enum class StartUpFailure { decoding_libraries = 3, detector = 4 };

struct StartUp {
    std::optional<StartUpFailure> failure;
    std::uint32_t layers = 0;  // protocol::SandboxLayer bits of the sandbox it entered
};

// While the process has one thread, enters the namespaces and starts the
// host watcher on `control`; then, on a thread without capabilities (so
// that the threads libvips keeps have none), starts the decoding libraries
// (`program` is the worker's argv[0]) and loads what they and the network
// would otherwise read from files on first use; enters the rest of the
// sandbox; and only then starts the detection threads, which build their
// models inside it.
StartUp start_up(int control, const char* program);

}  // namespace tavro::worker
