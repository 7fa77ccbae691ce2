// Which open file a descriptor of the library's stands for, so that the
// library notices when a host has closed it and the number now names a file
// of the host's (close_range, dup2 over it, a pipe opened on the old number).
#pragma once

#include <sys/types.h>

#include "host/backend_namespace.h"

namespace tavro::host {

class DescriptorIdentity {
public:
    DescriptorIdentity() = default;
    // The file `fd` names now; an identity that matches nothing when it cannot be read.
    static DescriptorIdentity of(int fd);
    // Whether `fd` still names the same file: the same device and inode
    // and, for a socket, the same socket type. Before Linux 6.9 every pidfd
    // shares one inode, so a pidfd of the host's own on the same number
    // would pass; any other file does not.
    bool still_names(int fd) const;

private:
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int socket_type_ = -1;  // -1: not a socket
    bool known_ = false;
};

}  // namespace tavro::host
