// The library's own X connections against private Xvfb servers: errors stay
// on the connection, descriptors stay above 2, the authority file's cookie
// is sent, and a server that never answers is given up at the deadline.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/x11/x11_connection.h"
#include "host/x11/x11_display_address.h"
#include "x11_proxy.h"
#include "xvfb_server.h"

namespace {

using tavro::host::DisplayAddress;
using tavro::host::kConnectDeadline;
using tavro::host::kReplyDeadline;
using tavro::host::parse_display_name;
using tavro::host::X11Connection;
using Clock = std::chrono::steady_clock;

// Reads the monotonic clock, so a change of the system time during a test cannot stretch or shrink
// a measured wait. The result keeps fractions of a second, which the 0.1 s margins below need.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int host_handler_calls = 0;

// Xlib's default handler prints the error and exits the process; this one only counts, so a stray
// error shows up as a failed expectation instead of ending the test program.
int host_error_handler(Display*, XErrorEvent*) {
    ++host_handler_calls;
    return 0;
}

TEST(X11ConnectionTest, DisplayNamesParseAsXcbReadsThem) {
    struct Case {
        const char* name;
        bool valid;
        DisplayAddress address;
    };
    // An empty host means the local machine, which is why "unix:3" and "unix/:4" lose their
    // prefix. A missing screen reads as 0, and brackets are stripped: "[::1]:7" gives host "::1",
    // display 7. The display number is required, and a dot must be followed by a screen, so ":1."
    // is refused.
    const Case cases[] = {
        {":0", true, {"", 0, 0}},
        {":12.1", true, {"", 12, 1}},
        {"unix:3", true, {"", 3, 0}},
        {"unix/:4", true, {"", 4, 0}},
        {"example.org:5.2", true, {"example.org", 5, 2}},
        {"tcp/localhost:6", true, {"localhost", 6, 0}},
        {"[::1]:7", true, {"::1", 7, 0}},
        {"", false, {}},
        {":", false, {}},
        {":x", false, {}},
        {":1.", false, {}},
        {"host::0", false, {}},
        {"decnet/host:0", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_display_name(c.name);
        ASSERT_EQ(parsed.has_value(), c.valid);
        // A refused name has no address to compare; the empty one in its row is only a filler.
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, c.address.host);
        EXPECT_EQ(parsed->display, c.address.display);
        EXPECT_EQ(parsed->screen, c.address.screen);
    }
}

TEST(X11ConnectionTest, ErrorsStayOnTheConnectionThatMadeThem) {
    const tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    // Stands in for the host toolkit's process-wide handler.
    const XErrorHandler previous = XSetErrorHandler(host_error_handler);
    host_handler_calls = 0;
    const auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    // An id the server is expected to know no window by, so the request comes back as an error
    // instead of a geometry.
    const xcb_window_t no_window = connection->root() + 0x1fffff;
    // The callable sends the request and waits for its reply on the connection it is handed.
    // Passing the error slot on makes xcb return the error there rather than queue it as an event.
    const auto geometry = connection->round_trip(
        [&](auto* c, auto** e) { return xcb_get_geometry_reply(c, xcb_get_geometry(c, no_window), e); });
    EXPECT_FALSE(geometry);
    EXPECT_EQ(connection->error_count(), 1u);
    EXPECT_FALSE(connection->broken());
    const xcb_window_t root = connection->root();
    // A valid request after the failed one shows that an X error is counted but leaves the
    // connection usable.
    EXPECT_TRUE(connection->round_trip(
        [&](auto* c, auto** e) { return xcb_get_geometry_reply(c, xcb_get_geometry(c, root), e); }));
    EXPECT_EQ(host_handler_calls, 0);
    // The handler is shared by the whole process, so the earlier one goes back for the tests that
    // follow.
    XSetErrorHandler(previous);
}

// In a child with the standard streams closed (see closed_streams_probe.cpp).
TEST(X11ConnectionTest, TheSocketStaysAboveTheStandardStreams) {
    const tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    char* const argv[] = {const_cast<char*>(TAVRO_CLOSED_STREAMS_PROBE), nullptr};
    pid_t child = -1;
    // posix_spawn returns the error number itself, so 0 is success. The child gets this process's
    // environment, and with it the same DISPLAY.
    ASSERT_EQ(posix_spawn(&child, TAVRO_CLOSED_STREAMS_PROBE, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit; a probe ended by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An authority file in the format X clients read: entries of family, address,
// display number, cookie name and cookie data.
void write_authority(const std::string& path, const std::string& number, const std::string& cookie) {
    // Zero-filled and offered one byte short, so the name stays terminated even when gethostname
    // cuts it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::ofstream out(path, std::ios::binary);
    // Each field is a two-byte length, high byte first, then its bytes: a 16-character cookie is
    // written as 0, 16 and the characters. An empty field is just 0, 0.
    const auto counted = [&](const std::string& field) {
        out.put(static_cast<char>(field.size() >> 8)).put(static_cast<char>(field.size() & 0xff)) << field;
    };
    out.put(1).put(0);  // FamilyLocal, 256
    counted(host);
    counted(number);
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
}

TEST(X11ConnectionTest, TheAuthorityFileCookieIsSentForItsDisplay) {
    const std::string directory = ::testing::TempDir();
    const std::string server_file = directory + "/tavro-server-authority";
    const std::string client_file = directory + "/tavro-client-authority";
    const std::string cookie = "0123456789abcdef";
    write_authority(server_file, "", cookie);
    const tavro::testing::XvfbServer server("640x480x24", {"-auth", server_file});
    ASSERT_TRUE(server.running());
    // Known only once the server runs, so the client's entries are built after it has started.
    const std::string number = std::to_string(server.display_number());
    struct Case {
        const char* what;
        std::string number;
        std::string cookie;
        bool accepted;
    };
    // Appending "0" always gives a different number: display 5 becomes "50". The wrong cookie is
    // as long as the right one, so only its content can get it refused.
    const Case cases[] = {
        {"the display's cookie", number, cookie, true},
        {"an entry for any display", "", cookie, true},
        {"a wrong cookie", number, "fedcba9876543210", false},
        {"an entry for another display", number + "0", cookie, false},
    };
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards the pointer
    // only tells whether the variable was set.
    const char* previous = std::getenv("XAUTHORITY");
    const std::string saved = previous ? previous : "";
    setenv("XAUTHORITY", client_file.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening the file for writing empties it, so each round leaves a single entry, and it is
        // closed before the client reads it.
        write_authority(client_file, c.number, c.cookie);
        EXPECT_EQ(X11Connection::open() != nullptr, c.accepted);
    }
    if (previous) {
        setenv("XAUTHORITY", saved.c_str(), 1);
    } else {
        unsetenv("XAUTHORITY");
    }
    unlink(server_file.c_str());
    unlink(client_file.c_str());
}

TEST(X11ConnectionTest, AServerThatNeverAnswersIsGivenUpAtTheDeadline) {
    const tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    {
        const tavro::testing::SilentDisplay silent;
        ASSERT_TRUE(silent.listening());
        setenv("DISPLAY", silent.display_name().c_str(), 1);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(X11Connection::open());
        // The lower bound shows that the wait really ran to the deadline rather than failing
        // early; the upper one leaves 2 s for a busy machine.
        EXPECT_GE(seconds_since(start), kConnectDeadline.count() - 0.1);
        EXPECT_LT(seconds_since(start), kConnectDeadline.count() + 2.0);
    }
    // Points back at the real server, to show that giving up on one display does not spoil the
    // next attempt.
    setenv("DISPLAY", server.display_name().c_str(), 1);
    EXPECT_TRUE(X11Connection::open());
}

TEST(X11ConnectionTest, AStoppedServerBreaksTheConnectionAtTheReplyDeadline) {
    const tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    const auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    // A stopped process keeps its sockets open, so the connection looks alive and only the
    // deadline can end the wait.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    const Clock::time_point start = Clock::now();
    const auto focus = connection->round_trip(
        [](auto* c, auto** e) { return xcb_get_input_focus_reply(c, xcb_get_input_focus(c), e); });
    const double waited = seconds_since(start);
    // Resumed before the checks, since the last one needs a server that answers. The wait is
    // measured first so that this adds nothing to it.
    kill(server.pid(), SIGCONT);
    EXPECT_FALSE(focus);
    EXPECT_TRUE(connection->broken());
    EXPECT_GE(waited, kReplyDeadline.count() - 0.1);
    EXPECT_LT(waited, kReplyDeadline.count() + 2.0);
    // Every later call on the broken connection returns at once.
    const Clock::time_point again = Clock::now();
    // The server could answer again by now, yet the connection stays broken: once given up, it is
    // not revived.
    EXPECT_FALSE(connection->round_trip(
        [](auto* c, auto** e) { return xcb_get_input_focus_reply(c, xcb_get_input_focus(c), e); }));
    EXPECT_LT(seconds_since(again), 0.5);
    // Being broken belongs to the one connection; a new one to the same server works.
    EXPECT_TRUE(X11Connection::open());
}

}  // namespace
