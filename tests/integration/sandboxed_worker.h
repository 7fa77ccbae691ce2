// The real worker program, started by a test as the library starts it (its
// control socket as descriptor 3) and asked through the worker's messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/linux/worker_protocol/worker_messages.h"

namespace tavro::test {

class SandboxedWorker {
public:
    // Starts `program` with its standard error in `error_file` and waits up
    // to `ready_limit_ms` for its WorkerReady.
    SandboxedWorker(const std::string& program, const std::filesystem::path& error_file, int ready_limit_ms);
    ~SandboxedWorker();
    SandboxedWorker(const SandboxedWorker&) = delete;
    SandboxedWorker& operator=(const SandboxedWorker&) = delete;

    // The layers it holds, from its WorkerReady; none when it never said.
    std::optional<std::uint32_t> layers() const { return layers_; }
    pid_t pid() const { return pid_; }

    // One call on `file`, answered within `limit_ms`: the decoded reply, or
    // none when the worker closed the call's socket, answered nonsense or
    // took longer.
    std::optional<worker_protocol::Reply> ask(worker_protocol::RequestKind kind, const std::filesystem::path& file,
                                              int limit_ms);

    // A line of its /proc/PID/status, such as "VmHWM", without the name.
    std::string status_field(const std::string& name) const;
    // Whether it still runs (not exited, not a zombie).
    bool running() const;

private:
    pid_t pid_ = -1;
    int control_ = -1;
    std::optional<std::uint32_t> layers_;
};

}  // namespace tavro::test
