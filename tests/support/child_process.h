// A program the toolkit tests start beside themselves (a window manager, a
// compositor, a host), with its own additions to the environment, and lines
// to and from it when asked for. Ended on destruction.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavro::testing {

class ChildProcess {
public:
    // `environment` holds "NAME=value" items set in the child only. With
    // `talk`, its standard input and output are pipes to this process; else
    // both go to /dev/null. Its standard error goes to `error_file`, or to
    // /dev/null without one.
    ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment, bool talk,
                 const std::string& error_file = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool write_line(const std::string& line);
    // The next line it writes, without the newline; none at the deadline or
    // when it has closed its output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends it with SIGTERM, or SIGKILL when that does not end it within 3 s,
    // and returns its wait status.
    int stop();
    // Waits for it to end by itself; its wait status, or none at the deadline.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;
};

}  // namespace tavro::testing
