// The library's worker: decodes image files and searches them for faces, in
// a process of its own, sandboxed once it has started. Started by the
// library with its control socket as descriptor 3; see worker_messages.h.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "protocol/worker_messages.h"
#include "request_server.h"
#include "worker_start_up.h"

#ifdef TAVRO_WORKER_SANDBOX_PROBE
#include "sandbox_probe.h"
#endif

namespace {

using namespace tavro;
using protocol::kControlDescriptor;

// Options on the command line, from the library: `--idle-exit-ms=N`.
bool read_options(int argc, char** argv, worker::ServeLimits& limits) {
    constexpr std::string_view kIdle = "--idle-exit-ms=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view option(argv[i]);
        if (option.substr(0, kIdle.size()) != kIdle) return false;
        const std::string_view value = option.substr(kIdle.size());
        long long milliseconds = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
        if (error != std::errc() || end != value.data() + value.size() || milliseconds < 0) return false;
        limits.idle_limit = std::chrono::milliseconds(milliseconds);
    }
    return true;
}

bool send_ready(std::uint32_t layers, int serving) {
    const std::vector<std::byte> ready =
        protocol::encode_worker_ready({layers, static_cast<std::uint32_t>(serving)});
    ssize_t sent;
    do sent = send(kControlDescriptor, ready.data(), ready.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(ready.size());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TAVRO_WORKER_SANDBOX_PROBE
    // The tests' build only: its first argument names a probe to run once
    // the sandbox holds.
    const std::string_view probe = argc > 1 ? argv[1] : "";
    if (argc > 1) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
#endif
    worker::ServeLimits limits;
    if (!read_options(argc, argv, limits)) return 2;
    // A reply to a library that has gone is an error, not a signal.
    signal(SIGPIPE, SIG_IGN);
    const worker::StartUp started = worker::start_up(kControlDescriptor, argc > 0 ? argv[0] : "tavro-vision-worker");
    if (started.failure) return static_cast<int>(*started.failure);
#ifdef TAVRO_WORKER_SANDBOX_PROBE
    tavro::test::run_sandbox_probe(probe, kControlDescriptor);
#endif
    if (!send_ready(started.layers, limits.serving_threads)) return 5;

    const worker::ServeEnd end = worker::serve_requests(kControlDescriptor, limits);
    const int status = end.reason == worker::ServeEnd::Reason::failed ? 6 : 0;
    // Answers still under way run on threads that exit() would pull the
    // libraries out from under; nobody waits for them any more.
    if (end.unanswered > 0) _exit(status);
    return status;
}
