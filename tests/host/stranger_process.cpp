/*
 * Runs the window program with stdin and stdout on pipes and parses the one line it prints into
 * window ids.
 */
#include "stranger_process.h"

#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro::testing {

StrangerProcess::StrangerProcess(const std::vector<std::string>& windows) {
    int input[2];
    int output[2];
    // The copies dup2 makes lose close-on-exec; without the flag here the program would inherit
    // its own stdin's write end and never see end of input.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    std::vector<char*> argv;
    std::string program = TAVRO_STRANGER_WINDOWS;
    argv.push_back(program.data());
    std::vector<std::string> arguments(windows);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(input[0]);
    // Closed here so that a failed fork or exec ends the read below.
    close(output[1]);
    to_child_ = input[1];
    std::string line;
    char c;
    while (read(output[0], &c, 1) == 1 && c != '\n') line += c;
    close(output[0]);
    std::istringstream words(line);
    std::string first;
    words >> first;
    for (unsigned long id; words >> id;) windows_.push_back(id);
    ready_ = pid_ > 0 && first == "ready" && windows_.size() == windows.size();
}

StrangerProcess::~StrangerProcess() {
    // Closing comes before waiting: the program leaves at end of input, so the reverse order would
    // hang.
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace tavro::testing
