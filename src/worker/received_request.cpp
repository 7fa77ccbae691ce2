#include "received_request.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <vector>

#include "protocol/received_message.h"

namespace tavro::worker {
namespace {

using protocol::OwnedFd;
using protocol::ReceivedMessage;
using protocol::receive_message;

// A zero-length read is end of file only when the peer has gone: a
// sequenced-packet socket also delivers empty messages.
bool peer_gone(int control) {
    // poll reports POLLHUP without being asked for it.
    pollfd entry{control, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP);
}

}  // namespace

ControlRead receive_request(int control, bool wait) {
    // One byte more than a request, so that a longer message shows as one.
    std::byte bytes[protocol::kRequestBytes + 1] = {};
    ReceivedMessage got = receive_message(control, bytes, wait ? 0 : MSG_DONTWAIT);
    if (got.size < 0) {
        if (got.error == EAGAIN || got.error == EWOULDBLOCK) return {ControlRead::Outcome::nothing_yet, std::nullopt};
        return {ControlRead::Outcome::failed, std::nullopt};
    }
    std::vector<protocol::OwnedFd>& descriptors = got.descriptors;
    if (got.size == 0 && descriptors.empty() && (!wait || peer_gone(control)))
        return {ControlRead::Outcome::ended, std::nullopt};

    const std::optional<protocol::Request> request =
        got.truncated ? std::nullopt
                      : protocol::decode_request(std::span<const std::byte>(bytes, static_cast<std::size_t>(got.size)));
    if (!request || descriptors.size() != 2) return {ControlRead::Outcome::malformed, std::nullopt};
    return {ControlRead::Outcome::request,
            ReceivedRequest{request->kind, std::move(descriptors[0]), std::move(descriptors[1])}};
}

}  // namespace tavro::worker
