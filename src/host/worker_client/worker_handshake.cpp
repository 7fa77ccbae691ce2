#include "host/worker_client/worker_handshake.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/worker_client/worker_exchange.h"
#include "protocol/received_message.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

using namespace protocol;

// Closes everything waiting on the socket; the reading side is shut, so nothing more comes.
void drain(int control) {
    std::array<std::byte, kMaxReadyBytes> bytes;
    for (int i = 0; i < 64; ++i) {
        const ReceivedMessage received = receive_message(control, bytes, MSG_DONTWAIT);
        if (received.size <= 0 && received.descriptors.empty()) return;
    }
}

}  // namespace

std::string seconds_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::variant<WorkerReady, ReadyFailure> await_worker_ready(int control, std::chrono::steady_clock::time_point deadline,
                                                           std::chrono::milliseconds limit,
                                                           const std::filesystem::path& program) {
    for (;;) {
        pollfd ready{control, POLLIN, 0};
        const int count = poll(&ready, 1, milliseconds_until(deadline));
        if (count == 0) return ReadyFailure{"the worker did not start within " + seconds_text(limit), false, true};
        if (count > 0) break;
        if (errno != EINTR)
            return ReadyFailure{"the worker's start cannot be awaited: " + std::system_category().message(errno)};
    }
    // One byte more than any WorkerReady, so that a longer message shows.
    std::array<std::byte, kMaxReadyBytes + 1> bytes;
    const ReceivedMessage received = receive_message(control, bytes, MSG_DONTWAIT);
    if (received.size == static_cast<ssize_t>(sizeof(int)) && received.descriptors.empty()) {
        // The 4-byte errno of a failed execve, from the worker's side of the clone.
        int error;
        std::memcpy(&error, bytes.data(), sizeof error);
        return ReadyFailure{"the worker program cannot be run: " + std::system_category().message(error)};
    }
    if (received.size <= 0) return ReadyFailure{"the worker ended during its start-up"};
    const bool clean = received.descriptors.empty() && !received.truncated;
    const ReadyMessage message = decode_worker_ready(std::span(bytes).first(static_cast<std::size_t>(received.size)));
    if (const auto* other = std::get_if<OtherVersion>(&message); other && clean) {
        return ReadyFailure{"the worker program " + program.string() + " is of another version (protocol " +
                                std::to_string(other->version) + ", the library's " +
                                std::to_string(kProtocolVersion) + "): restart the application",
                            true};
    }
    const auto* worker_ready = std::get_if<WorkerReady>(&message);
    if (!worker_ready || !clean) return ReadyFailure{"the worker's start-up message was broken"};
    // The filter is the layer every kernel the library runs on has: a
    // worker without it would decode hostile files unconfined.
    if ((worker_ready->layers & kSeccompFilter) == 0)
        return ReadyFailure{"the worker runs without its system-call filter (seccomp) and is not used"};
    shutdown(control, SHUT_RD);
    drain(control);
    return *worker_ready;
}

}  // namespace tavro::host
