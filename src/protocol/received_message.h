// One socket message as the library, its worker and their tests read it: the
// bytes, and every descriptor that rode along (SCM_RIGHTS) owned, so that
// none is left open whatever the message turns out to be.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <vector>

#include "protocol/descriptors.h"

namespace tavro::protocol {

struct ReceivedMessage {
    ssize_t size = -1;  // recvmsg's count; -1 when it failed, with `error`
    int error = 0;
    bool truncated = false;  // the bytes or the descriptors did not fit
    std::vector<OwnedFd> descriptors;
};

// Reads one message into `buffer` with recvmsg's `flags` (close-on-exec is
// added), again after a signal. There is room for more descriptors than any
// message carries, so that one with too many is seen whole.
ReceivedMessage receive_message(int socket, std::span<std::byte> buffer, int flags);

}  // namespace tavro::protocol
