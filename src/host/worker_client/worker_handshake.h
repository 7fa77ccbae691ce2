// The worker's first message on its control socket: WorkerReady of the
// library's protocol version, or why the worker cannot serve.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "protocol/worker_messages.h"

#include "host/backend_namespace.h"

namespace tavro::host {

struct ReadyFailure {
    std::string why;
    bool other_version = false;  // the worker speaks another protocol version
    bool timed_out = false;      // no message before the deadline
};

// Waits until `deadline` for the worker's first message. A worker that
// reports no seccomp filter is refused. On WorkerReady,
// shuts the library's reading side of `control` (the worker sends nothing
// more; what it tries to is refused by the kernel, so that no descriptor
// of its can pile up in the host) and closes whatever came in meanwhile.
// `limit` names the limit that set the deadline, for the reason.
std::variant<protocol::WorkerReady, ReadyFailure> await_worker_ready(int control,
                                                                     std::chrono::steady_clock::time_point deadline,
                                                                     std::chrono::milliseconds limit,
                                                                     const std::filesystem::path& program);

// "60 s", or "250 ms" for a limit that is no whole number of seconds.
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace tavro::host
