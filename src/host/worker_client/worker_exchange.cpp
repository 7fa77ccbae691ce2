/*
 * Carries one request to the worker over its control socket and takes the reply from a socket pair
 * made for this call alone, so replies to concurrent calls cannot mix. The image descriptor and
 * one end of the pair travel with the request, and a single deadline bounds both the send and the
 * wait for the reply. The result is an ExchangeEnd, with `why` filled only for host_short.
 */
#include "host/worker_client/worker_exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "protocol/descriptors.h"
#include "protocol/descriptor_message.h"
#include "protocol/received_message.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

using namespace protocol;

// Waits for `events` on `fd` until the deadline; false when it passed.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        const int count = poll(&ready, 1, milliseconds_until(deadline));
        // A hang-up or socket error counts as ready too: the caller's next send or receive finds
        // out which it was.
        if (count > 0) return true;
        // After a signal the loop polls again with the time left worked out afresh, so repeated
        // signals do not stretch the wait.
        if (count == 0 || errno != EINTR) return false;
    }
}

enum class Sent { sent, gone, overdue, host_short };

Sent send_request(int control, int image_file, int worker_end, std::chrono::steady_clock::time_point deadline,
                  std::string& why) {
    const std::vector<std::byte> request = encode_request(Request{RequestKind::find_faces});
    const DescriptorMessage message(request.data(), request.size(), {image_file, worker_end});
    for (;;) {
        // MSG_NOSIGNAL: a worker that has gone gives EPIPE, never SIGPIPE.
        if (sendmsg(control, message.get(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(request.size()))
            return Sent::sent;
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Other threads may send on the same control socket and take the room first, so being
            // writable only leads to another try, under the same deadline.
            if (!wait_for(control, POLLOUT, deadline)) return Sent::overdue;
            continue;
        }
        // Reported apart from other errors because the request never reached the worker:
        // ask_worker then starts another without using up the call's one retry.
        if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) return Sent::gone;
        why = "the request cannot be sent to the worker: " + std::system_category().message(error);
        return Sent::host_short;
    }
}

}  // namespace

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    // Rounded up, so 0.3 ms left polls for 1 ms instead of spinning on 0. A deadline already
    // passed is clamped to 0, since poll takes a negative timeout as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

Exchange exchange_with_worker(int control, int image_file, std::chrono::steady_clock::time_point deadline) {
    Exchange exchange;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        exchange.end = ExchangeEnd::host_short;
        exchange.why = "no socket for the call: " + std::system_category().message(errno);
        return exchange;
    }
    const protocol::OwnedFd ours = protocol::keep_above_standard_streams(ends[0]);
    {
        const protocol::OwnedFd theirs = protocol::keep_above_standard_streams(ends[1]);
        if (!ours || !theirs) {
            exchange.end = ExchangeEnd::host_short;
            exchange.why = "no descriptor for the call: " + std::system_category().message(errno);
            return exchange;
        }
        switch (send_request(control, image_file, theirs.get(), deadline, exchange.why)) {
        case Sent::sent: break;
        case Sent::gone: exchange.end = ExchangeEnd::not_taken; return exchange;
        case Sent::overdue: exchange.end = ExchangeEnd::overdue; return exchange;
        case Sent::host_short: exchange.end = ExchangeEnd::host_short; return exchange;
        }
        // The worker's end now lives in the worker alone: its death closes
        // it. A worker leaving idle answers what it has taken first.
    }

    // A worker that dies without answering ends this wait early as well, because its end of the
    // pair closes; the read below then returns 0 bytes.
    if (!wait_for(ours.get(), POLLIN, deadline)) {
        exchange.end = ExchangeEnd::overdue;
        return exchange;
    }
    // One byte more than a reply may have, so that a longer one shows.
    std::vector<std::byte> bytes(kMaxReplyBytes + 1);
    // Descriptors the worker sent along are none of the host's business:
    // they close with `received`.
    const ReceivedMessage received = receive_message(ours.get(), bytes, MSG_DONTWAIT);
    if (received.size <= 0) {
        exchange.end = ExchangeEnd::worker_gone;
        return exchange;
    }
    if (!received.descriptors.empty() || received.truncated) {
        exchange.end = ExchangeEnd::broken_reply;
        return exchange;
    }
    exchange.reply = decode_reply(std::span(bytes).first(static_cast<std::size_t>(received.size)));
    // Bytes that do not decode count as a broken reply, for which ask_worker kills the worker
    // unless it was already killed for an overrun.
    exchange.end = exchange.reply ? ExchangeEnd::replied : ExchangeEnd::broken_reply;
    return exchange;
}

}  // namespace tavro::host
