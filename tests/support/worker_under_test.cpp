/*
 * Starts the worker program with one end of a socket pair as its control descriptor and keeps the
 * other end. Each call sends a request with two descriptors, the file and a fresh reply socket,
 * and waits for one message on that socket. The sockets keep message boundaries, so one recv
 * yields one whole message. The child is reaped once, by wait_for_exit(), which the destructor
 * uses too.
 */
#include "worker_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavro::test {
namespace {

using namespace std::chrono;

// Returns the event bits, or 0 on timeout or error. A signal restarts the wait with the full
// limit.
int poll_for(int fd, milliseconds limit) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do ready = poll(&entry, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    return ready > 0 ? entry.revents : 0;
}

}  // namespace

std::pair<int, int> seqpacket_pair() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    return {ends[0], ends[1]};
}

bool closed_without_answer(int fd, milliseconds limit) {
    if (!(poll_for(fd, limit) & (POLLIN | POLLHUP))) return false;
    char byte;
    // A hangup can arrive while a message is still queued, so recv decides: 1 means there was an
    // answer, 0 that the peer closed.
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

WorkerUnderTest::WorkerUnderTest(const std::vector<std::string>& arguments, const std::string& program) {
    auto [ours, theirs] = seqpacket_pair();
    // Never descriptor 3 itself: dup2 onto 3 is what clears its close-on-exec.
    const int kept = fcntl(theirs, F_DUPFD_CLOEXEC, 10);
    close(theirs);
    control_ = ours;

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into `words`, which must be complete by now; growing it later could move
    // the strings.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, kept, protocol::kControlDescriptor);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The worker has its own copy. If this one stayed open, the worker's end would not show as a
    // hangup on control_.
    close(kept);
    if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
}

WorkerUnderTest::~WorkerUnderTest() {
    close_control();
    // Closing the control socket comes first, then ten seconds for the worker to end by itself.
    // The reaped_ test matters: wait_for_exit() gives nothing for a reaped worker, and the pid to
    // be killed could belong to another process by then.
    if (!reaped_ && !wait_for_exit(seconds(10))) {
        kill(pid_, SIGKILL);
        wait_for_exit(seconds(10));
    }
}

std::optional<protocol::WorkerReady> WorkerUnderTest::ready(milliseconds limit) {
    if (!poll_for(control_, limit)) return std::nullopt;
    // One byte more than the longest valid message, so that an overlong one is not cut down to a
    // valid length.
    std::byte message[protocol::kMaxReadyBytes + 1];
    const ssize_t got = recv(control_, message, sizeof message, MSG_DONTWAIT);
    if (got <= 0) return std::nullopt;
    const auto ready = protocol::decode_worker_ready(std::span(message).first(static_cast<std::size_t>(got)));
    if (const auto* worker_ready = std::get_if<protocol::WorkerReady>(&ready)) return *worker_ready;
    return std::nullopt;
}

std::string request_bytes() {
    const std::vector<std::byte> request = protocol::encode_request({});
    return std::string(reinterpret_cast<const char*>(request.data()), request.size());
}

// Sends everything as one message. The kernel duplicates the descriptors for the receiver, so the
// caller still owns and closes its own.
int WorkerUnderTest::send_raw(const std::string& bytes, const std::vector<int>& descriptors) {
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    std::vector<unsigned char> space(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(1, descriptors.size())));
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = space.data();
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the final padding that CMSG_SPACE counts: for one descriptor on
        // 64-bit Linux, 20 bytes against 24.
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    // Without MSG_NOSIGNAL, a worker that has ended would kill the test with SIGPIPE instead of
    // giving EPIPE.
    return sendmsg(control_, &message, MSG_NOSIGNAL) < 0 ? errno : 0;
}

std::optional<protocol::Reply> WorkerUnderTest::call(int descriptor, milliseconds limit) {
    auto [ours, theirs] = seqpacket_pair();
    const int error = send_raw(request_bytes(), {descriptor, theirs});
    // The copy in the message stays open. Once the worker drops that too, the poll below wakes up
    // at once instead of running to its limit.
    close(theirs);
    std::optional<protocol::Reply> reply;
    if (error == 0 && poll_for(ours, limit) & POLLIN) {
        std::vector<std::byte> message(protocol::kMaxReplyBytes + 1);
        const ssize_t got = recv(ours, message.data(), message.size(), MSG_DONTWAIT);
        if (got > 0) reply = protocol::decode_reply(std::span(message).first(static_cast<std::size_t>(got)));
    }
    close(ours);
    return reply;
}

std::optional<protocol::Reply> WorkerUnderTest::call(const std::filesystem::path& file, milliseconds limit) {
    // O_NONBLOCK lets the open return at once for a FIFO without a writer.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    auto reply = call(fd, limit);
    close(fd);
    return reply;
}

void WorkerUnderTest::close_control() {
    if (control_ >= 0) close(control_);
    control_ = -1;
}

std::optional<int> WorkerUnderTest::wait_for_exit(milliseconds limit) {
    // The status is handed out once; later calls give nothing.
    if (reaped_) return std::nullopt;
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            return status;
        }
        // Checked after waitpid, so even a limit of zero looks once.
        if (got < 0 || steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

}  // namespace tavro::test
