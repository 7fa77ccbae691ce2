/*
 * Runs a command in a forked child and gives the parent timed line input and output plus a bounded
 * shutdown. A positive pid_ marks a child not yet reaped, and -1 in either descriptor marks an
 * absent pipe; the methods test these rather than a separate state. Both ways of reaping reset
 * pid_, so later calls do not signal a process id the system may have reused.
 */
#include "child_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                           bool talk, const std::string& error_file) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // The close-on-exec flag keeps the original pipe ends out of the new program; dup2 clears it
    // on the copies that become standard input and output.
    if (talk && (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(talk ? input[0] : null_fd, STDIN_FILENO);
        dup2(talk ? output[1] : null_fd, STDOUT_FILENO);
        const int error_fd =
            error_file.empty() ? null_fd : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(error_fd, STDERR_FILENO);
        for (const std::string& item : environment) putenv(const_cast<char*>(item.c_str()));
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. The parent still sees a started child, whose wait status
        // then carries exit code 127.
        _exit(127);
    }
    if (talk) {
        // While the parent held a copy of the child's writing end, read_line could not see end of
        // file.
        close(input[0]);
        close(output[1]);
        to_child_ = input[1];
        from_child_ = output[0];
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

int ChildProcess::stop() {
    int status = 0;
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    to_child_ = from_child_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // xfwm4 now and then locks up in its SIGTERM handler.
        if (const std::optional<int> exited = wait_for_exit(std::chrono::seconds(3))) return *exited;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return status;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // Checked before the deadline, so even a zero timeout reaps a child that has already
        // ended.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        usleep(10000);
    }
    return std::nullopt;
}

bool ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    return to_child_ >= 0 && write(to_child_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            // Bytes after the newline stay for the next call: after reading "a\nb", this returns
            // "a" and keeps "b" until its newline arrives.
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (from_child_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd watched{from_child_, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(from_child_, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace tavro::testing
