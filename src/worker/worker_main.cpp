// The library's worker: decodes image files and searches them for faces, in
// a process of its own, sandboxed once it has started. Started by the
// library with its control socket as descriptor 3; see worker_messages.h.
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "worker/decode/decoder_libraries.h"
#include "protocol/worker_messages.h"
#include "request_server.h"
#include "worker_start_up.h"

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

bool send_ready(std::uint32_t layers) {
    const protocol::WorkerReady ready{protocol::kMagic, layers};
    ssize_t sent;
    do sent = send(kControlDescriptor, &ready, sizeof ready, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof ready);
}

}  // namespace

int main(int argc, char** argv) {
    worker::ServeLimits limits;
    if (!read_options(argc, argv, limits)) return 2;
    // A reply to a library that has gone is an error, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // A decoder's warning about a broken file is part of a result, never the
    // end of the worker, whatever G_DEBUG the host's environment carries.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
    if (!tavro::worker::start_decoding_libraries(argc > 0 ? argv[0] : "tavro-vision-worker")) return 3;
    const std::optional<std::uint32_t> layers = worker::start_up();
    if (!layers) return 4;
    if (!send_ready(*layers)) return 5;

    const worker::ServeEnd end = worker::serve_requests(kControlDescriptor, limits);
    const int status = end.reason == worker::ServeEnd::Reason::failed ? 6 : 0;
    // Answers still under way run on threads that exit() would pull the
    // libraries out from under; nobody waits for them any more.
    if (end.unanswered > 0) _exit(status);
    return status;
}
