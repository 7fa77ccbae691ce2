#include "protocol/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavro::protocol {

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int OwnedFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

OwnedFd keep_above_standard_streams(int fd) {
    if (fd < 0) return OwnedFd();
    // One already above 2 and close-on-exec is kept as it is: a host short
    // of descriptors has none to spare for a duplicate.
    const int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) != 0) return OwnedFd(fd);
    const OwnedFd original(fd);
    return OwnedFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace tavro::protocol
