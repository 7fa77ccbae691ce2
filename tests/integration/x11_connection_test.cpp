// GoogleTest goes first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_connection.h"
#include "xvfb_server.h"

namespace {

using tavro::platform::linux_backend::open_display;
using tavro::platform::linux_backend::X11ErrorScope;

// Counts the errors that reach the host's handler. SetUp zeroes it, so a nonzero value can only
// come from the running test.
int host_handler_calls = 0;

// Stands in for the host toolkit's process-wide handler: it must never see
// errors raised on the library's connections.
int host_error_handler(Display*, XErrorEvent*) {
    ++host_handler_calls;
    return 0;
}

// One X server serves the whole suite, while each test opens its own connections, so error records
// do not carry over between tests.
class X11ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new tavro::testing::XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->running());
        host_handler_calls = 0;
        // The Xlib error handler is one per process, so the host's is installed before a test
        // calls open_display() and the previous one is put back in TearDown.
        previous_handler_ = XSetErrorHandler(host_error_handler);
    }
    void TearDown() override { XSetErrorHandler(previous_handler_); }

    // A window id that no longer exists.
    static Window destroyed_window(Display* display) {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(display, window);
        // XDestroyWindow is only queued by Xlib. The round trip makes the server carry it out
        // first, so that later requests on this id fail.
        XSync(display, False);
        return window;
    }

    static tavro::testing::XvfbServer* server_;
    XErrorHandler previous_handler_ = nullptr;
};

tavro::testing::XvfbServer* X11ConnectionTest::server_ = nullptr;

TEST_F(X11ConnectionTest, ErrorsOnVanishedWindowsAreCaughtAndCounted) {
    auto display = open_display();
    ASSERT_TRUE(display);
    Window gone = destroyed_window(display.get());

    X11ErrorScope scope(display.get());
    EXPECT_FALSE(scope.error_seen());

    Window root;
    int x, y;
    unsigned width, height, border, depth;
    // One request with a reply, which then reports failure, and one without.
    EXPECT_EQ(XGetGeometry(display.get(), gone, &root, &x, &y, &width, &height, &border, &depth), 0);
    XMapWindow(display.get(), gone);
    // XMapWindow has no reply and the test does not sync, so this holds only if error_seen()
    // itself waits for the server's answer.
    EXPECT_TRUE(scope.error_seen());
    // One error from XGetGeometry and one from XMapWindow. The count is checked before
    // XGetWindowAttributes below raises more.
    EXPECT_EQ(scope.error_count(), 2u);
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(display.get(), gone, &attributes), 0);
    EXPECT_EQ(host_handler_calls, 0);
}

TEST_F(X11ConnectionTest, ScopeCountsOnlyErrorsFromItsOwnStart) {
    auto display = open_display();
    ASSERT_TRUE(display);
    Window gone = destroyed_window(display.get());

    X11ErrorScope outer(display.get());
    XMapWindow(display.get(), gone);  // not yet synced when the inner scope starts
    X11ErrorScope inner(display.get());
    EXPECT_FALSE(inner.error_seen());
    XUnmapWindow(display.get(), gone);
    // The inner scope counts the unmap alone. The outer one began before both requests, so it has
    // the map and the unmap, 2 in all.
    EXPECT_EQ(inner.error_count(), 1u);
    EXPECT_EQ(outer.error_count(), 2u);
    EXPECT_EQ(host_handler_calls, 0);
}

TEST_F(X11ConnectionTest, ErrorsOutsideAnyScopeAreSwallowedToo) {
    auto display = open_display();
    ASSERT_TRUE(display);
    Window gone = destroyed_window(display.get());
    XMapWindow(display.get(), gone);
    // Brings the error in while no scope exists, so the later scope must start from a clean
    // record.
    XSync(display.get(), False);

    X11ErrorScope later(display.get());
    EXPECT_FALSE(later.error_seen());
    EXPECT_EQ(host_handler_calls, 0);
}

TEST_F(X11ConnectionTest, ConnectionsKeepSeparateRecords) {
    auto first = open_display();
    auto second = open_display();
    ASSERT_TRUE(first && second);
    Window gone = destroyed_window(first.get());

    X11ErrorScope on_first(first.get());
    X11ErrorScope on_second(second.get());
    // Window ids belong to the server, but an error goes to the connection that sent the request,
    // here the first.
    XMapWindow(first.get(), gone);
    EXPECT_EQ(on_first.error_count(), 1u);
    EXPECT_FALSE(on_second.error_seen());
}

}  // namespace
