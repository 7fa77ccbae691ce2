/*
 * Runs a private Xvfb as a child process, and finds a display number nobody uses. The constructor
 * blocks on a pipe until the child has sent its number or ended, and the destructor stops and
 * reaps the child.
 */
#include "xvfb_server.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro::testing {

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& arguments) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Xvfb writes its display number to this descriptor once it listens.
        dup2(ready[1], 3);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // The parent gives up its write end so that the read below meets end of file when the child
    // dies without sending a number; with it open, that read would wait forever.
    close(ready[1]);
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(ready[0]);
    if (pid_ > 0 && !number.empty()) {
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
    }
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        kill(pid_, SIGCONT);  // a server a test stopped must see the SIGTERM
        waitpid(pid_, nullptr, 0);
    }
}

std::string dead_display_name() {
    // Takes the first number from 900 on without a socket file: if X900 and X901 exist, the result
    // is ":902".
    for (int number = 900;; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return std::string(":").append(std::to_string(number));
        }
    }
}

}  // namespace tavro::testing
