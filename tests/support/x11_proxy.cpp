/*
 * Puts a proxy X display in front of a real one, passing bytes both ways and cutting or stalling a
 * connection at a chosen request. One thread runs the poll loop, which accepts clients, owns the
 * links and follows each client's stream to know where requests begin. The fault settings are
 * shared with the calling thread under the mutex. SilentDisplay is simpler: it listens on a
 * display and never accepts.
 */
#include "x11_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::testing {
namespace {

// Binds a listening socket on the first free display number from 900 on,
// where Xvfb's own numbers do not reach. The socket file marks the number
// taken for other tests too.
int listen_on_free_display(std::string& path, std::string& name) {
    for (int number = 900; number < 1000; ++number) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string candidate = "/tmp/.X11-unix/X" + std::to_string(number);
        std::strncpy(address.sun_path, candidate.c_str(), sizeof address.sun_path - 1);
        // bind fails if the socket file already exists, which moves the search to the next number.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
            path = candidate;
            name = ":" + std::to_string(number);
            return fd;
        }
        close(fd);
    }
    return -1;
}

int connect_upstream(int display) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// send may take only part of the data, so the loop goes on from where it stopped. A size of 0
// succeeds without sending.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Rounds up to a multiple of four, as X11 pads its data: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

}  // namespace

// One client connection and its upstream twin. The client's stream is cut
// into the setup and then requests, to find where each request starts.
struct X11Proxy::Link {
    int index = 0;
    int client = -1;
    int upstream = -1;
    bool stalled = false;
    bool setup_done = false;
    // Set from the first byte of the connection setup and valid for the whole connection.
    bool little_endian = true;
    std::vector<unsigned char> header;  // the start of the unit being read
    std::size_t body_left = 0;          // bytes of the current unit still to come

    ~Link() {
        if (client >= 0) close(client);
        if (upstream >= 0) close(upstream);
    }
};

X11Proxy::X11Proxy(int upstream) : upstream_(upstream) {
    listener_ = listen_on_free_display(path_, name_);
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
    // Started last, since the thread uses the listener and the pipe at once. If either is missing
    // there is no thread, and the destructor skips the join.
    thread_ = std::thread([this] { run(); });
}

X11Proxy::~X11Proxy() {
    if (thread_.joinable()) {
        // The byte makes the pipe readable, which ends the loop in run(). The links may only be
        // deleted after the join, because the thread uses them.
        const char stop = 's';
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (Link* link : links_) delete link;
    for (int fd : wake_) {
        if (fd >= 0) close(fd);
    }
    if (listener_ >= 0) {
        close(listener_);
        unlink(path_.c_str());
    }
}

// Arms a new fault and counts connections from 1 again. Links already open keep their number and
// stay stalled if they were.
void X11Proxy::set_fault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    triggered_ = false;
    silenced_ = false;
    accepted_ = 0;
}

void X11Proxy::accept_one() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    auto* link = new Link;
    link->client = client;
    link->upstream = connect_upstream(upstream_);
    // Counted even when the connection upstream fails, so the numbers follow the order in which
    // clients were accepted.
    link->index = ++accepted_;
    if (link->upstream < 0) {
        delete link;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // After a silence fault, new connections are accepted but stalled from the start.
        link->stalled = silenced_;
    }
    links_.push_back(link);
}

// Forwards what the client sent, up to a faulting request. False when the
// link is to be closed.
bool X11Proxy::forward_from_client(Link& link) {
    unsigned char buffer[65536];
    const ssize_t got = recv(link.client, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    // Collects what may go upstream from this read. The parsing state lives in the link, so a
    // request may be split over reads at any byte.
    std::vector<unsigned char> out;
    for (ssize_t at = 0; at < got;) {
        if (link.body_left > 0) {
            const auto take = std::min<std::size_t>(link.body_left, static_cast<std::size_t>(got - at));
            out.insert(out.end(), buffer + at, buffer + at + take);
            link.body_left -= take;
            at += static_cast<ssize_t>(take);
            continue;
        }
        // The header grows byte by byte until it is long enough to tell the unit's length.
        link.header.push_back(buffer[at++]);
        const auto word = [&](std::size_t offset) {
            return link.little_endian ? link.header[offset] | (link.header[offset + 1] << 8)
                                      : (link.header[offset] << 8) | link.header[offset + 1];
        };
        std::size_t total = 0;
        if (!link.setup_done) {
            // The setup's fixed part is 12 bytes, with the lengths of the authorization name and
            // data at offsets 6 and 8. A name of 18 bytes and data of 16 make 12 + 20 + 16 = 48.
            if (link.header.size() < 12) continue;
            link.little_endian = link.header[0] == 'l';
            total = 12 + padded(word(6)) + padded(word(8));
            link.setup_done = true;
        } else {
            // A request's length stands at offset 2, in units of four bytes, and includes the
            // header: 3 units are 12 bytes, of which 8 are still to come.
            if (link.header.size() < 4) continue;
            const std::size_t units = word(2);
            if (units == 0) {  // BIG-REQUESTS: the length follows in 32 bits
                if (link.header.size() < 8) continue;
                // The 32-bit length is read as two 16-bit halves, whose order depends on the byte
                // order. Little-endian bytes 00 00 01 00 give low 0 and high 1, so 65536 units or
                // 262144 bytes.
                const std::size_t high = word(link.little_endian ? 6 : 4);
                const std::size_t low = word(link.little_endian ? 4 : 6);
                total = ((high << 16) | low) * 4;
            } else {
                total = units * 4;
            }
            bool fault = false;
            FaultAction action = FaultAction::cut;
            {
                std::lock_guard lock(mutex_);
                // The first byte of a request is its major opcode. triggered_ makes the fault
                // strike once until set_fault() is called again.
                fault = !triggered_ && fault_.connection == link.index && fault_.opcode == link.header[0];
                action = fault_.action;
                if (fault) triggered_ = true;
                if (fault && action == FaultAction::silence) silenced_ = true;
            }
            if (fault) {
                // Requests before the faulting one still reach the server. The faulting one does
                // not, since its header has not been added to `out`.
                write_all(link.upstream, out.data(), out.size());
                if (action == FaultAction::cut) return false;
                // From here on run() discards what this client sends and no longer reads its
                // server side.
                link.stalled = true;
                if (action == FaultAction::silence) {
                    for (Link* other : links_) other->stalled = true;
                }
                return true;
            }
        }
        out.insert(out.end(), link.header.begin(), link.header.end());
        // A stated length shorter than the header counts as no body; a plain subtraction would
        // wrap around.
        link.body_left = total > link.header.size() ? total - link.header.size() : 0;
        link.header.clear();
    }
    return write_all(link.upstream, out.data(), out.size());
}

void X11Proxy::run() {
    for (;;) {
        // Rebuilt every round: the wake pipe, the listener, then two entries per link, so link i
        // has its client at 2 + 2 * i and its server at 3 + 2 * i. poll ignores a descriptor of
        // -1, which keeps the positions in step for stalled links.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<Link*> order;
        for (Link* link : links_) {
            watched.push_back({link->client, POLLIN, 0});
            // A silenced link passes nothing from the server.
            watched.push_back({link->stalled ? -1 : link->upstream, POLLIN, 0});
            order.push_back(link);
        }
        // After an interrupted poll every revents is still 0, so the round does nothing and the
        // loop starts again.
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
        if (watched[0].revents != 0) return;
        // The new link joins links_ but not `order`, so it is first polled in the next round.
        if (watched[1].revents & POLLIN) accept_one();
        for (std::size_t i = 0; i < order.size(); ++i) {
            Link* link = order[i];
            bool keep = true;
            if (watched[2 + 2 * i].revents != 0) {
                if (link->stalled) {
                    // Nothing more reaches the server, but a client that leaves
                    // takes its server connection, and its grabs, with it.
                    unsigned char discarded[4096];
                    keep = recv(link->client, discarded, sizeof discarded, 0) > 0;
                } else {
                    keep = forward_from_client(*link);
                }
            }
            // Tests `stalled` again, because forwarding just above, for this link or an earlier
            // one, may have set it.
            if (keep && !link->stalled && watched[3 + 2 * i].revents != 0) {
                unsigned char buffer[65536];
                const ssize_t got = recv(link->upstream, buffer, sizeof buffer, 0);
                keep = got > 0 && write_all(link->client, buffer, static_cast<std::size_t>(got));
            }
            if (!keep) {
                // The loop walks `order`, a separate list, so erasing from links_ does not disturb
                // it. Deleting the link closes both its sockets.
                std::erase(links_, link);
                delete link;
            }
        }
    }
}

SilentDisplay::SilentDisplay() {
    // The kernel completes a client's connect from the listen queue, so the client gets a
    // connection on which no reply ever comes.
    listener_ = listen_on_free_display(path_, name_);
}

SilentDisplay::~SilentDisplay() {
    if (listener_ >= 0) {
        close(listener_);
        // Closing the socket leaves its file behind; removing it frees the display number.
        unlink(path_.c_str());
    }
}

}  // namespace tavro::testing
