#include "host/x11/x11_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Connects a non-blocking socket of `family`, waiting for a connect in
// progress until the deadline.
protocol::OwnedFd connect_socket(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
    protocol::OwnedFd fd = protocol::keep_above_standard_streams(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (connect(fd.get(), address, length) == 0) return fd;
    if (errno != EINPROGRESS) return protocol::OwnedFd();
    pollfd watched{fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&watched, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t error_length = sizeof error;
    if (ready <= 0 || getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) {
        return protocol::OwnedFd();
    }
    return fd;
}

protocol::OwnedFd connect_unix(const std::string& path, bool abstract, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return protocol::OwnedFd();
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connect_socket(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

struct AddressInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

bool is_loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
}

// The authority file names a server by the address it was reached at; a
// loopback address stands for the local host, as for a unix socket.
std::optional<AuthorityCookie> cookie_for(const sockaddr* address, int display) {
    if (is_loopback(address)) return find_authority_cookie(kFamilyLocal, host_name(), display);
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return find_authority_cookie(kFamilyInternet,
                                     std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4), display);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        return find_authority_cookie(kFamilyInternet,
                                     std::string(reinterpret_cast<const char*>(&v6->sin6_addr) + 12, 4), display);
    }
    return find_authority_cookie(kFamilyInternet6,
                                 std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 16), display);
}

// Name resolution follows the system resolver's own time limits.
std::optional<DisplaySocket> connect_tcp(const DisplayAddress& address, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* raw = nullptr;
    const std::string port = std::to_string(6000 + address.display);
    if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &raw) != 0) return std::nullopt;
    const std::unique_ptr<addrinfo, AddressInfoFree> found(raw);
    for (const addrinfo* candidate = found.get(); candidate != nullptr; candidate = candidate->ai_next) {
        if (candidate->ai_family != AF_INET && candidate->ai_family != AF_INET6) continue;
        protocol::OwnedFd fd = connect_socket(candidate->ai_family, candidate->ai_addr, candidate->ai_addrlen, deadline);
        if (!fd) continue;
        const int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return DisplaySocket{std::move(fd), cookie_for(candidate->ai_addr, address.display)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<DisplaySocket> connect_display_socket(const DisplayAddress& address, Clock::time_point deadline) {
    if (!address.host.empty()) return connect_tcp(address, deadline);
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(address.display);
    protocol::OwnedFd fd = connect_unix(path, true, deadline);
    if (!fd) fd = connect_unix(path, false, deadline);
    if (!fd) return std::nullopt;
    return DisplaySocket{std::move(fd), find_authority_cookie(kFamilyLocal, host_name(), address.display)};
}

}  // namespace tavro::host
