/*
 * Receives one socket message and gives the descriptor numbers in its control data to owners that
 * close them. The read comes first; a failure leaves through the error field with no descriptors,
 * and only a successful read goes on to the control messages. A message cut short is flagged but
 * still returned, with the descriptors that did arrive.
 */
#include "protocol/received_message.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tavro::protocol {
namespace {

constexpr std::size_t kDescriptorRoom = 8;

}  // namespace

ReceivedMessage receive_message(int socket, std::span<std::byte> buffer, int flags) {
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char space[CMSG_SPACE(kDescriptorRoom * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    ReceivedMessage received;
    // Allocated first, so that every descriptor received finds its owner.
    received.descriptors.reserve(kDescriptorRoom);
    do received.size = recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
    while (received.size < 0 && errno == EINTR);
    if (received.size < 0) {
        received.error = errno;
        return received;
    }
    received.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts its header too: two 4-byte descriptors leave 8 bytes after the
        // subtraction, so count is 2.
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
            received.descriptors.emplace_back(fd);
        }
    }
    return received;
}

}  // namespace tavro::protocol
