/*
 * Runs weston as a child process with its own runtime directory, and finds the X display by
 * reading weston's log. The display names are filled in only as each step succeeds, so an early
 * return leaves running() false. The destructor ends the child first and then removes the
 * directory.
 */
#include "weston_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <unistd.h>

namespace tavro::testing {

WestonServer::WestonServer() {
    char pattern[] = "/tmp/tavro-weston-XXXXXX";
    if (!mkdtemp(pattern)) return;
    runtime_dir_ = pattern;
    const std::string log_path = runtime_dir_ + "/weston.log";
    pid_ = fork();
    if (pid_ == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const std::string log_option = "--log=" + log_path;
        execlp("weston", "weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so", "--xwayland",
               "--socket=tavro-wayland", "--idle-time=0", log_option.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    // The log announces the X display once weston listens on it.
    const std::string marker = "xserver listening on display ";
    // Up to 500 looks, 20 ms apart, about ten seconds in all.
    for (int waited = 0; waited < 10000 && pid_ > 0; waited += 20) {
        std::ifstream log(log_path);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        const std::size_t at = text.find(marker);
        // Waits for the line's end as well; a half-written line could give a display name cut
        // short.
        const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) {
            x_display_ = text.substr(at + marker.size(), end - at - marker.size());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (x_display_.empty() || !std::filesystem::exists(runtime_dir_ + "/tavro-wayland")) return;
    // weston starts Xwayland for the first X client; this one waits for it,
    // so that the tests' own probes find a server that answers at once.
    xcb_connection_t* first_client = xcb_connect(x_display_.c_str(), nullptr);
    const bool answered = xcb_connection_has_error(first_client) == 0;
    // xcb_connect returns an object even on failure, and it must be released either way.
    xcb_disconnect(first_client);
    if (answered) wayland_display_ = "tavro-wayland";
}

WestonServer::~WestonServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for weston to end, so that it no longer writes into the directory being removed.
        waitpid(pid_, nullptr, 0);
    }
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

}  // namespace tavro::testing
