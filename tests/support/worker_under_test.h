// The worker program started directly by a test, which speaks its protocol
// as the library does: the control socket as descriptor 3, one request with
// the file and a reply socket per call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/worker_messages.h"

namespace tavro::test {

class WorkerUnderTest {
public:
    // Starts the worker (`program`, the built one by default) with
    // `arguments` after its program name; its standard error is the test's.
    explicit WorkerUnderTest(const std::vector<std::string>& arguments = {},
                             const std::string& program = TAVRO_WORKER_PROGRAM);
    // Closes the control socket, then kills the worker if it is still there.
    ~WorkerUnderTest();
    WorkerUnderTest(const WorkerUnderTest&) = delete;
    WorkerUnderTest& operator=(const WorkerUnderTest&) = delete;

    pid_t pid() const { return pid_; }
    int control() const { return control_; }

    // Its WorkerReady of this protocol version, or nothing when it ends or
    // says anything else first.
    std::optional<protocol::WorkerReady> ready(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // One call on `descriptor` (borrowed), answered within `limit`. The
    // decoded reply (the count and the faces); nothing when no answer came,
    // it was no reply, or the request could not be sent.
    std::optional<protocol::Reply> call(int descriptor, std::chrono::milliseconds limit = std::chrono::seconds(120));
    // The same for a file by path, opened read-only as the library opens it.
    std::optional<protocol::Reply> call(const std::filesystem::path& file,
                                        std::chrono::milliseconds limit = std::chrono::seconds(120));

    // Sends `bytes` with `descriptors` on the control socket; errno on failure, 0 on success.
    int send_raw(const std::string& bytes, const std::vector<int>& descriptors);

    void close_control();
    // Its wait status once it has ended within `limit`; nothing otherwise.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int control_ = -1;
    bool reaped_ = false;
};

// A fresh SOCK_SEQPACKET pair, close-on-exec: {ours, theirs}.
std::pair<int, int> seqpacket_pair();

// The bytes of a request of this protocol version.
std::string request_bytes();

// Whether `fd`'s peer has closed without sending anything within `limit`.
bool closed_without_answer(int fd, std::chrono::milliseconds limit);

}  // namespace tavro::test
