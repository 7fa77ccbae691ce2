/*
 * Runs a private D-Bus session bus in a temporary directory, with service files from which the bus
 * can start the desktop portal and a Python backend. The constructor writes the files, forks the
 * daemon, reads its address from a pipe and exports it to this process; the destructor ends the
 * processes and removes the directory. Tests steer the backend through the script file and learn
 * what it did by parsing its log. Services are killed by PIDs asked of the bus, so the bus must
 * still be up then.
 */
#include "portal_session.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro::testing {
namespace {

constexpr const char* kFrontendName = "org.freedesktop.portal.Desktop";
constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.tavrotest";

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on; script() relies on that for its rename.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

PortalSession::PortalSession(bool offers_screenshot) {
    char pattern[] = "/tmp/tavro-portal-XXXXXX";
    // dir_ stays empty on failure, which tells the destructor that there is nothing to remove.
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/services");
    std::filesystem::create_directories(dir_ + "/portals");
    write_file(dir_ + "/bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" + dir_ + "</listen>\n"
               "  <servicedir>" + dir_ + "/services</servicedir>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n");
    // The frontend picks the backend by the .portal files of its directory
    // and the desktop's name; it exports Screenshot only when Access is
    // listed beside it.
    write_file(dir_ + "/services/frontend.service",
               "[D-BUS Service]\nName=" + std::string(kFrontendName) +
                   "\nExec=/usr/bin/env XDG_DESKTOP_PORTAL_DIR=" + dir_ +
                   "/portals XDG_CURRENT_DESKTOP=tavro-test /usr/libexec/xdg-desktop-portal\n");
    write_file(dir_ + "/services/backend.service",
               "[D-BUS Service]\nName=" + std::string(kBackendName) + "\nExec=/usr/bin/python3 " +
                   TAVRO_PORTAL_BACKEND + " " + kBackendName + " " + dir_ + "/script " + dir_ + "/log\n");
    // UseIn must equal the XDG_CURRENT_DESKTOP given to the frontend above, and DBusName the name
    // in backend.service. Without the Screenshot entry the backend offers Access alone.
    write_file(dir_ + "/portals/tavrotest.portal",
               "[portal]\nDBusName=" + std::string(kBackendName) + "\nInterfaces=" +
                   (offers_screenshot ? "org.freedesktop.impl.portal.Screenshot;" : "") +
                   "org.freedesktop.impl.portal.Access;\nUseIn=tavro-test\n");
    write_file(dir_ + "/log", "");
    // A first answer is in place before the daemon exists and can start the backend.
    script("cancel");

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    daemon_pid_ = fork();
    if (daemon_pid_ == 0) {
        // The copy on descriptor 3 does not inherit close-on-exec, so it outlives execlp for
        // --print-address=3, while the pipe's original ends close.
        dup2(ready[1], 3);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        const std::string config = "--config-file=" + dir_ + "/bus.conf";
        execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--print-address=3",
               static_cast<char*>(nullptr));
        // Reached only if execlp fails. _exit skips the exit handlers copied from the test
        // process, and the parent then reads end of file and an empty address.
        _exit(127);
    }
    // The parent's own write end must go first, or the read loop would never see end of file when
    // the daemon dies without printing.
    close(ready[1]);
    std::string address;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') address += c;
    close(ready[0]);
    if (daemon_pid_ > 0 && !address.empty()) {
        address_ = address;
        // Session bus connections this process opens from here on reach the private bus, so
        // construct the session before the code under test connects.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
}

PortalSession::~PortalSession() {
    // The services are the bus's children, not ours: ended by the PIDs it reports.
    if (running()) {
        // Done while the daemon still runs, since pid_of needs it to turn names into PIDs.
        kill_service(kFrontendName);
        kill_service(kBackendName);
    }
    if (daemon_pid_ > 0) {
        kill(daemon_pid_, SIGTERM);
        // Reaps the daemon, so that it has ended before its directory is removed.
        waitpid(daemon_pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        // With an error_code remove_all reports failure instead of throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void PortalSession::script(const std::string& line) const {
    // Written whole and renamed, so that the backend never reads half a line.
    write_file(dir_ + "/script.new", line + "\n");
    // A rename within one directory replaces the old script in a single step.
    std::filesystem::rename(dir_ + "/script.new", dir_ + "/script");
}

std::vector<BackendPick> PortalSession::picks() const {
    std::vector<BackendPick> picks;
    std::ifstream log(dir_ + "/log");
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::string kind;
        BackendPick pick;
        // A line counts only with all three words: "pick 7" or a "closed" line is skipped.
        if (words >> kind >> pick.received && kind == "pick" && words >> pick.answered) picks.push_back(pick);
    }
    return picks;
}

int PortalSession::closes() const {
    std::ifstream log(dir_ + "/log");
    std::string line;
    int closes = 0;
    while (std::getline(log, line)) closes += line.rfind("closed ", 0) == 0;
    return closes;
}

// `count` is the total since the session began, because picks() rereads the whole log: after two
// picks, waiting for the next one takes 3.
bool PortalSession::wait_for_picks(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (picks().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Uses a connection of its own, apart from the shared one the code under test may hold. A name
// without an owner makes the call fail, which gives -1.
pid_t PortalSession::pid_of(const char* name) const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return -1;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    pid_t pid = -1;
    if (reply) {
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        pid = static_cast<pid_t>(value);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return pid;
}

// Gone, or dead and not yet reaped by the bus, whose child it is.
static bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the process name, which may itself hold spaces or brackets, hence
    // the last ')': "412 (python3) Z 400" is dead. A missing stat file leaves the text empty and
    // counts as gone.
    const std::size_t name_end = text.rfind(')');
    return name_end == std::string::npos || text.compare(name_end + 1, 3, " Z ") == 0;
}

bool PortalSession::kill_service(const char* name) const {
    const pid_t pid = pid_of(name);
    if (pid <= 0) return false;
    kill(pid, SIGKILL);
    // waitpid works only on own children, so /proc is polled instead, up to 1000 times 2 ms, about
    // two seconds.
    for (int i = 0; i < 1000 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return process_gone(pid);
}

// False if the service was not running. Its service file stays, so a later call to the name can
// make the bus start a new process.
bool PortalSession::kill_frontend() const { return kill_service(kFrontendName); }
bool PortalSession::kill_backend() const { return kill_service(kBackendName); }

}  // namespace tavro::testing
