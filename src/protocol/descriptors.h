// The rule for every descriptor the library opens or keeps: never 0, 1 or 2,
// and closed on exec. A host may run with its standard streams closed; a
// descriptor of ours in their place would receive whatever the host (or any
// library in it) writes to stdout or stderr, and a child the host starts
// would inherit it.
#pragma once

namespace tavro::protocol {

// A descriptor owned alone: closed when the owner ends.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd();
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; the owner no longer closes it.
    int release();

private:
    int fd_ = -1;
};

// Takes `fd` (fresh from open, socket, pipe...) and returns the same file on
// a close-on-exec descriptor above 2: `fd` itself when it is one, otherwise
// a duplicate, and `fd` is closed. Empty when `fd` is negative or no such
// descriptor can be had.
OwnedFd keep_above_standard_streams(int fd);

}  // namespace tavro::protocol
