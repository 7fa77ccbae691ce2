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
    const OwnedFd original(fd);
    // Always a new descriptor, even for one already above 2: the duplicate
    // is close-on-exec whatever flags the original had.
    return OwnedFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace tavro::protocol
