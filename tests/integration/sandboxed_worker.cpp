/*
 * Runs a worker program as a child process and talks to it over Unix sockets. The constructor
 * forks it with one end of a control socket and waits for its ready message. Each ask then sends a
 * request with two descriptors, the image and one end of a socket made for that call, and reads
 * the reply from the other end. Closing the control socket tells the worker to end, so the
 * destructor does that before it waits.
 */
#include "sandboxed_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace tavro::test {
namespace {

using namespace worker_protocol;

// Also true when the other end has closed, so the recv that follows must cope with 0 bytes. A
// signal restarts the wait with the full limit.
bool readable_within(int fd, int limit_ms) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do ready = poll(&entry, 1, limit_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

SandboxedWorker::SandboxedWorker(const std::string& program, const std::filesystem::path& error_file,
                                 int ready_limit_ms) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return;
    const int error_fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        // Descriptor 3 is the worker's end; dup2 clears close-on-exec.
        if (dup2(sockets[1], kControlDescriptor) < 0) _exit(127);
        if (error_fd >= 0) dup2(error_fd, STDERR_FILENO);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
        }
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, environ);
        _exit(127);
    }
    // With the worker's end closed here, its death shows as end of file on control_ instead of a
    // wait for the full limit.
    close(sockets[1]);
    if (error_fd >= 0) close(error_fd);
    control_ = sockets[0];
    if (pid_ < 0 || !readable_within(control_, ready_limit_ms)) return;
    WorkerReady ready;
    if (recv(control_, &ready, sizeof ready, 0) == static_cast<ssize_t>(sizeof ready) && ready.magic == kMagic)
        layers_ = ready.layers;
}

SandboxedWorker::~SandboxedWorker() {
    if (control_ >= 0) close(control_);  // end of file: the worker ends
    if (pid_ <= 0) return;
    // Polls for up to 100 times 50 ms, about five seconds, before it kills the worker.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(50 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::optional<Reply> SandboxedWorker::ask(RequestKind kind, const std::filesystem::path& file, int limit_ms) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
    const int image = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int call[2];
    if (image < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, call) != 0) {
        if (image >= 0) close(image);
        return std::nullopt;
    }
    const Request request{kMagic, kind};
    iovec data{const_cast<Request*>(&request), sizeof request};
    alignas(cmsghdr) unsigned char control_bytes[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control_bytes;
    message.msg_controllen = sizeof control_bytes;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts in the buffer's size.
    header->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int passed[2] = {image, call[1]};
    std::memcpy(CMSG_DATA(header), passed, sizeof passed);
    const bool sent = sendmsg(control_, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
    // The sent message holds its own references, so both copies can go. Keeping call[1] would hide
    // the worker's closing of the call.
    close(image);
    close(call[1]);

    std::optional<Reply> reply;
    if (sent && readable_within(call[0], limit_ms)) {
        // One byte more than the limit: recv cuts a longer packet to the buffer, so an oversized
        // reply arrives with kMaxReplyBytes + 1 bytes and cannot pass for one of the allowed size.
        std::vector<std::byte> bytes(kMaxReplyBytes + 1);
        const ssize_t got = recv(call[0], bytes.data(), bytes.size(), 0);
        if (got > 0) reply = decode_reply(std::span(bytes.data(), static_cast<std::size_t>(got)), kind);
    }
    close(call[0]);
    return reply;
}

std::string SandboxedWorker::status_field(const std::string& name) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const auto value = line.find_first_not_of(" \t", name.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

bool SandboxedWorker::running() const {
    const std::string state = status_field("State");
    // An ended child stays listed as Z until it is reaped; without a status file the state is
    // empty.
    return !state.empty() && state[0] != 'Z' && state[0] != 'X';
}

}  // namespace tavro::test
