#include "received_request.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavro::worker {
namespace {

using platform::linux_backend::OwnedFd;
using worker_protocol::Request;
using worker_protocol::RequestKind;

// Room for more descriptors than a request carries, so that a message with
// too many is seen whole and all of them are closed.
constexpr std::size_t kDescriptorRoom = 8;

std::vector<OwnedFd> descriptors_in(msghdr& message) {
    std::vector<OwnedFd> descriptors;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            descriptors.emplace_back(fd);
        }
    }
    return descriptors;
}

bool known_kind(std::uint32_t kind) {
    return kind == static_cast<std::uint32_t>(RequestKind::count_images) ||
           kind == static_cast<std::uint32_t>(RequestKind::detect_faces);
}

// A zero-length read is end of file only when the peer has gone: a
// sequenced-packet socket also delivers empty messages.
bool peer_gone(int control) {
    pollfd entry{control, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP);
}

}  // namespace

ControlRead receive_request(int control, bool wait) {
    // One byte more than a request, so that a longer message shows as one.
    unsigned char bytes[sizeof(Request) + 1] = {};
    iovec data{bytes, sizeof bytes};
    alignas(cmsghdr) unsigned char control_bytes[CMSG_SPACE(kDescriptorRoom * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control_bytes;
    message.msg_controllen = sizeof control_bytes;

    const int flags = MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT);
    ssize_t got;
    do got = recvmsg(control, &message, flags);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {ControlRead::Outcome::nothing_yet, std::nullopt};
        return {ControlRead::Outcome::failed, std::nullopt};
    }
    std::vector<OwnedFd> descriptors = descriptors_in(message);
    if (got == 0 && descriptors.empty() && (!wait || peer_gone(control))) return {ControlRead::Outcome::ended, std::nullopt};

    Request request;
    const bool whole = static_cast<std::size_t>(got) == sizeof request &&
                       !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (whole) std::memcpy(&request, bytes, sizeof request);
    if (!whole || request.magic != worker_protocol::kMagic ||
        !known_kind(static_cast<std::uint32_t>(request.kind)) || descriptors.size() != 2)
        return {ControlRead::Outcome::malformed, std::nullopt};
    return {ControlRead::Outcome::request,
            ReceivedRequest{request.kind, std::move(descriptors[0]), std::move(descriptors[1])}};
}

}  // namespace tavro::worker
