/*
 * Takes a reading of a descriptor through fstat and, for a socket, getsockopt, and later answers
 * whether the number still names the same file by taking the reading again and comparing the two.
 */
#include "host/worker_client/descriptor_identity.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

int socket_type_of(int fd) {
    int type = -1;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 ? type : -1;
}

}  // namespace

DescriptorIdentity DescriptorIdentity::of(int fd) {
    DescriptorIdentity identity;
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) return identity;
    identity.device_ = status.st_dev;
    identity.inode_ = status.st_ino;
    if (S_ISSOCK(status.st_mode)) identity.socket_type_ = socket_type_of(fd);
    // Set last, so a negative or closed descriptor leaves through the return above with an
    // identity that still_names refuses.
    identity.known_ = true;
    return identity;
}

bool DescriptorIdentity::still_names(int fd) const {
    if (!known_) return false;
    const DescriptorIdentity now = of(fd);
    return now.known_ && now.device_ == device_ && now.inode_ == inode_ && now.socket_type_ == socket_type_;
}

}  // namespace tavro::host
