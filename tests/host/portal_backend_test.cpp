// The desktop backend's choice and the portal's colour pick against real
// servers: Xvfb, a headless weston with Xwayland, and private session buses
// with the real portal frontend and our scripted backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/color_sampler/read_sampled_color.h"
#include "host/desktop/desktop_backend.h"
#include "host/desktop/sampler.h"
#include "host/portal/portal_color_pick.h"
#include "host/portal/session_bus.h"
#include "portal_session.h"
#include "weston_server.h"
#include "xvfb_server.h"

namespace {

using tavro::host::DesktopBackend;
using tavro::host::find_desktop;
using tavro::testing::PortalSession;

// An empty optional removes the variable rather than setting it to an empty string, so a value
// left by an earlier case or inherited from the caller's environment does not carry over.
void set_or_unset(const char* variable, const std::optional<std::string>& value) {
    if (value) {
        setenv(variable, value->c_str(), 1);
    } else {
        unsetenv(variable);
    }
}

// A bus address no bus listens on.
const std::string kNoBus = "unix:path=/nonexistent/tavro-no-bus";

TEST(DesktopChoice, APlainXServerGetsTheX11Backend) {
    tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    unsetenv("WAYLAND_DISPLAY");
    // The tests may run inside a real session, so its bus address is replaced by a dead one and no
    // portal there can influence the choice.
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus.c_str(), 1);
    EXPECT_EQ(find_desktop(), &tavro::host::x11_desktop_backend());
}

TEST(DesktopChoice, AWaylandSessionGetsThePortalWhenTheBusOffersItsColourPick) {
    tavro::testing::WestonServer weston;
    ASSERT_TRUE(weston.running());
    // Wayland clients look up a relative WAYLAND_DISPLAY in this directory, so it has to be
    // weston's before any case names that display.
    setenv("XDG_RUNTIME_DIR", weston.runtime_dir().c_str(), 1);
    enum class Bus { none, portal_without_screenshot, portal };
    struct Case {
        const char* session;
        std::optional<std::string> display;
        std::optional<std::string> wayland_display;
        Bus bus;
        bool portal_chosen;
    };
    const Case cases[] = {
        {"Xwayland alone, portal", weston.x_display(), std::nullopt, Bus::portal, true},
        {"Wayland alone, portal", std::nullopt, weston.wayland_display(), Bus::portal, true},
        {"Wayland and Xwayland, portal", weston.x_display(), weston.wayland_display(), Bus::portal, true},
        {"Xwayland alone, no bus", weston.x_display(), std::nullopt, Bus::none, false},
        {"Wayland alone, no bus", std::nullopt, weston.wayland_display(), Bus::none, false},
        {"Wayland alone, portal without Screenshot", std::nullopt, weston.wayland_display(),
         Bus::portal_without_screenshot, false},
    };
    // All cases share one weston and one process environment, so each pass sets or clears both
    // display variables before it asks for a desktop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        set_or_unset("DISPLAY", c.display);
        set_or_unset("WAYLAND_DISPLAY", c.wayland_display);
        // Declared outside the branch so that the private bus is still up when find_desktop runs;
        // it is torn down at the end of each pass, before the next case starts its own.
        std::unique_ptr<PortalSession> session;
        if (c.bus == Bus::none) {
            setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus.c_str(), 1);
        } else {
            session = std::make_unique<PortalSession>(c.bus == Bus::portal);
            ASSERT_TRUE(session->running());
        }
        const DesktopBackend* chosen = find_desktop();
        // Without a usable portal the result is null, not a fallback. In "Xwayland alone, no bus",
        // DISPLAY names a working X server and null is still expected.
        EXPECT_EQ(chosen, c.portal_chosen ? &tavro::host::portal_desktop_backend() : nullptr);
        EXPECT_NE(chosen, &tavro::host::x11_desktop_backend());
    }
}

TEST(DesktopChoice, WithoutADesktopThePickIsUnavailableAtOnce) {
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "tavro-no-compositor", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus.c_str(), 1);
    // Where find_desktop returns null, desktop_backend still returns a reference, here to the
    // absent backend, so its caller needs no null check.
    const DesktopBackend& backend = tavro::host::desktop_backend();
    ASSERT_EQ(&backend, &tavro::host::absent_desktop_backend());
    int calls = 0;
    bool unavailable = false;
    // The callback has to run before show returns: it writes to locals by reference, and the count
    // is read straight afterwards.
    backend.create_sampler()->show([&](tavro::platform::Selection selection) {
        ++calls;
        unavailable = selection.color == nullptr && selection.is_unavailable;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(unavailable);
}

class PortalPick : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<PortalSession>();
        ASSERT_TRUE(session_->running());
    }
    // The limit outlives a single test, so it is put back here, which gtest runs even when an
    // assertion ended the test body early.
    void TearDown() override {
        tavro::host::portal::set_unanswered_pick_limit_for_testing(
            tavro::host::portal::kUnansweredPickLimit);
    }
    std::unique_ptr<PortalSession> session_;
};

// A null colour has two meanings, and is_unavailable tells them apart: set, the pick could not be
// made; clear, the user cancelled.
bool is_unavailable(const tavro::platform::Selection& selection) {
    return selection.color == nullptr && selection.is_unavailable;
}

bool is_cancel(const tavro::platform::Selection& selection) {
    return selection.color == nullptr && !selection.is_unavailable;
}

TEST_F(PortalPick, BusErrorsAreUnavailable) {
    // This overrides the address of the session that SetUp started, so the first pick finds no bus
    // at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus.c_str(), 1);
    EXPECT_TRUE(is_unavailable(tavro::host::portal::pick_color_through_portal())) << "no bus";
    PortalSession without_screenshot(false);
    ASSERT_TRUE(without_screenshot.running());
    EXPECT_TRUE(is_unavailable(tavro::host::portal::pick_color_through_portal())) << "no Screenshot interface";
}

TEST_F(PortalPick, AnUnansweredPickIsClosedAtTheLimitAsUnavailable) {
    // A first pick starts the frontend and the backend, so that the short
    // limit covers only the wait for the answer, even on a loaded machine.
    session_->script("cancel");
    EXPECT_TRUE(is_cancel(tavro::host::portal::pick_color_through_portal()));
    const auto limit = std::chrono::milliseconds(1500);
    tavro::host::portal::set_unanswered_pick_limit_for_testing(limit);
    session_->script("silent");
    // Taken before the pick, which blocks until it has a result, so the elapsed time includes the
    // whole wait. Only a lower bound is checked, so a slow machine cannot fail it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(is_unavailable(tavro::host::portal::pick_color_through_portal()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, limit);
    // One pick for "cancel" and one for "silent": the second did reach the backend, so the limit
    // ended a wait for an answer and not a failed start.
    ASSERT_EQ(session_->picks().size(), 2u);
    // The frontend hands the Close on to the backend's request.
    for (int i = 0; i < 400 && session_->closes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The Close arrives asynchronously, so the loop polls for up to about 2 s (400 waits of 5 ms).
    // A count of one also means that the answered first pick was not closed.
    EXPECT_EQ(session_->closes(), 1);
}

TEST_F(PortalPick, AReportedSuccessWithoutAColourIsUnreadable) {
    for (const char* script : {"nocolour", "badcolour"}) {
        SCOPED_TRACE(script);
        session_->script(script);
        const tavro::platform::ColorRef picked = tavro::host::portal::pick_color_through_portal().color;
        // The colour reference is non-null, which sets this result apart from a cancel or an
        // unavailable pick; the failure shows only when the colour is read. Asserted because the
        // next check dereferences it.
        ASSERT_NE(picked, nullptr);
        EXPECT_FALSE(tavro::read_sampled_color(*picked).has_value());
    }
}

// A host that closed its standard input would otherwise find the bus there.
TEST(SessionBus, TheConnectionsDescriptorIsAboveTheStandardOnesAndClosedOnExec) {
    PortalSession session;
    ASSERT_TRUE(session.running());
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    // The system hands out the lowest free descriptor, so with 0 free the next one opened would
    // land on standard input.
    close(STDIN_FILENO);
    auto connection = tavro::host::portal::connect_session_bus();
    // Standard input is restored before anything is asserted, so a failure cannot leave later
    // tests without it. The check below still works, since the socket keeps reporting the number
    // it was given.
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    ASSERT_NE(connection, nullptr);
    GIOStream* stream = g_dbus_connection_get_stream(connection.get());
    ASSERT_TRUE(G_IS_SOCKET_CONNECTION(stream));
    const int descriptor = g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)));
    EXPECT_GT(descriptor, STDERR_FILENO);
    EXPECT_TRUE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

}  // namespace
