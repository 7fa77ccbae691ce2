// Picks in a real Qt 6 Widgets host (qt_pick_host) under real window
// managers and compositors, clicked through XTEST: inside its windows, on
// their frames, on the desktop, Escape, an open menu, and a host whose own
// loop leaves GLib's default main context alone (QT_NO_GLIB=1).
#include "toolkit_desktop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tavro_vision.h"

namespace {

using namespace tavro::testing;
using namespace std::chrono_literals;

// Colours of qt_pick_host's windows.
constexpr Rgb kFirst{0xc8, 0x3c, 0x28};
constexpr Rgb kSecond{0x28, 0xa0, 0x50};

class QtHost : public ToolkitDesktop {
protected:
    // Starts the host with the environment's additions; its first answer
    // names Qt's event dispatcher.
    void start_host(std::vector<std::string> additions = {}) {
        std::filesystem::create_directories(TAVRO_ARTEFACT_DIR);
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        errors_ = std::string(TAVRO_ARTEFACT_DIR) + "/qt_" + test + "_host.log";
        std::vector<std::string> environment = bus_.environment();
        // Qt and fontconfig leave their caches at exit; the library's own
        // leaks are looked for by the other pick tests.
        environment.push_back("LSAN_OPTIONS=detect_leaks=0");
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.insert(environment.end(), additions.begin(), additions.end());
        host_ = std::make_unique<ChildProcess>(std::vector<std::string>{TAVRO_QT_PICK_HOST}, environment, true,
                                               errors_);
        ASSERT_TRUE(host_->started());
        const std::optional<std::string> ready = host_->read_line(60s);
        ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << "see " << errors_;
        dispatcher_ = ready->substr(6);
    }

    ::Window open_window(const std::string& name, Rgb colour, int x, int y) {
        if (!host_->write_line("window " + name)) return None;
        const ::Window window = await_window(*host_, "window " + name + " ", colour);
        if (window != None) place(window, x, y);
        return window;
    }

    // Qt gives its windows a cursor of their own, which the driver would take
    // for the picker's: each pick starts with the pointer on the desktop.
    static void park_pointer(PickDriver& driver) {
        driver.move_to(5, 5);
        wait_until([&] { return !driver.wait_for_grab(0ms); }, 2s);
    }

    // The host's answer to a pick it started, once the pick has the pointer
    // and the user has clicked at the point.
    std::optional<std::string> pick_clicking_at(PickDriver& driver, int x, int y) {
        park_pointer(driver);
        if (!host_->write_line("pick") || !driver.wait_for_grab()) return std::nullopt;
        driver.click_at(x, y);
        return host_->read_line();
    }

    // Quits the host; a sanitizer's finding in it ends it with a failing status.
    void expect_clean_exit() {
        host_->write_line("quit");
        const std::optional<int> status = host_->wait_for_exit(10s);
        ASSERT_TRUE(status) << "the host did not quit";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "see " << errors_;
    }

    std::unique_ptr<ChildProcess> host_;
    std::string dispatcher_;
    std::string errors_;
};

class QtHostOnEachDesktop : public QtHost, public ::testing::WithParamInterface<Setting> {
protected:
    void SetUp() override { start(GetParam()); }
};

// On Qt's GLib dispatcher: status 2 inside the host's windows and on their
// title bars, 1 on the desktop and in a compositor's shadow, each with the
// screen's pixel; Escape is a cancel.
TEST_P(QtHostOnEachDesktop, EachPickHasTheStatusOfWhereItLay) {
    start_host();
    EXPECT_NE(dispatcher_.find("Glib"), std::string::npos) << dispatcher_;
    const ::Window first = open_window("first", kFirst, 100, 300);
    ASSERT_NE(first, None);
    const ::Window second = open_window("second", kSecond, 700, 300);
    ASSERT_NE(second, None);
    const Rect one = geometry_of(display(), first);
    const Rect two = geometry_of(display(), second);
    PickDriver driver;
    ASSERT_TRUE(driver.connected());

    const std::vector<Case> cases = {
        {"inside the first window", one.x + 40, one.mid_y(), PICK_HOST_WINDOW},
        {"inside the second window", two.x + two.width / 2, two.mid_y(), PICK_HOST_WINDOW},
        {"on the desktop", one.x - 40, one.mid_y(), PICK_ELSEWHERE},
        {"on the desktop between the windows", one.right() + 100, one.y + 20, PICK_ELSEWHERE},
        {"below the first window (the compositor's shadow, if any)", one.x + 40, one.bottom() + 10, PICK_ELSEWHERE},
        // The manager's frame around a window counts as the window's.
        {"on the first window's title bar", one.x + 40, one.y - 8, PICK_HOST_WINDOW},
    };
    for (const Case& c : cases) {
        park_pointer(driver);
        expect_pick(*host_, driver, c);
    }

    park_pointer(driver);
    ASSERT_TRUE(host_->write_line("pick"));
    ASSERT_TRUE(driver.wait_for_grab());
    driver.press_escape();
    EXPECT_EQ(host_->read_line(), "picked 0 0 0 0 " PICK_NAME_CANCEL);
    save_screenshot(display(), "qt_" + GetParam().name);
    expect_clean_exit();
}

INSTANTIATE_TEST_SUITE_P(Desktops, QtHostOnEachDesktop, ::testing::ValuesIn(settings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return info.param.name; });

// A Qt menu holds the pointer and the keyboard: a pick started then cannot
// take them and is unavailable once the picker has tried for 2 s; closed
// first, the pick works.
TEST_F(QtHost, APickWhileAMenuIsOpenIsUnavailableUnlessTheHostClosesItFirst) {
    start(settings().back());
    start_host();
    const ::Window first = open_window("first", kFirst, 100, 300);
    ASSERT_NE(first, None);
    const Rect seen = geometry_of(display(), first);
    PickDriver driver;
    ASSERT_TRUE(driver.connected());

    ASSERT_TRUE(host_->write_line("menu"));
    const std::optional<std::string> menu = host_->read_line();
    ASSERT_TRUE(menu && menu->rfind("menu ", 0) == 0);
    const ::Window menu_window = std::stoul(menu->substr(5));
    ASSERT_TRUE(wait_until([&] {
        if (!is_viewable(display(), menu_window)) return false;
        const Rect shown = geometry_of(display(), menu_window);
        return pixel_at(display(), shown.x + shown.width / 2, shown.mid_y()) != kFirst;
    })) << "the menu was not drawn";
    save_screenshot(display(), "qt_menu");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_->write_line("pick"));
    EXPECT_EQ(host_->read_line(), "picked 0 0 0 0 " PICK_NAME_UNAVAILABLE);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

    ASSERT_TRUE(is_viewable(display(), menu_window)) << "the menu closed by itself";
    driver.move_to(5, 5);
    ASSERT_TRUE(host_->write_line("close-and-pick"));
    // The menu's grab shows Qt's cursor: the picker's is the one after the
    // idle one, once the menu has let go. Qt destroys a closed menu's window,
    // which this test's own Xlib would otherwise take for a fatal error.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    EXPECT_TRUE(wait_until([&] { return !is_viewable(display(), menu_window); }));
    XSetErrorHandler(previous);
    wait_until([&] { return !driver.wait_for_grab(0ms); }, 2s);
    ASSERT_TRUE(driver.wait_for_grab());
    driver.click_at(seen.x + 30, seen.mid_y());
    const std::optional<std::string> picked = host_->read_line();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->rfind("picked 2 200 60 40 ", 0), 0u) << *picked;
    expect_clean_exit();
}

// With QT_NO_GLIB=1 Qt's own loop never iterates GLib's default main
// context: a finished pick's callback waits for the host's next pick, which
// runs it before it starts, or for the host to iterate the context itself.
TEST_F(QtHost, AHostThatLeavesGLibsContextAloneGetsEachPickAtItsNextCallOrOnceItIteratesIt) {
    start(settings().back());
    start_host({"QT_NO_GLIB=1"});
    EXPECT_EQ(dispatcher_.find("Glib"), std::string::npos) << dispatcher_;
    const ::Window first = open_window("first", kFirst, 100, 300);
    ASSERT_NE(first, None);
    const Rect seen = geometry_of(display(), first);
    PickDriver driver;
    ASSERT_TRUE(driver.connected());

    park_pointer(driver);
    ASSERT_TRUE(host_->write_line("pick"));
    ASSERT_TRUE(driver.wait_for_grab());
    driver.click_at(seen.x + 30, seen.mid_y());
    EXPECT_EQ(host_->read_line(1s), std::nullopt) << "delivered without GLib's loop";

    // The next pick delivers the finished one first, then starts (no
    // "refused" follows), and waits in turn.
    park_pointer(driver);
    ASSERT_TRUE(host_->write_line("pick"));
    const std::optional<std::string> delivered = host_->read_line();
    ASSERT_TRUE(delivered) << "the finished pick was not delivered at the next call";
    EXPECT_EQ(delivered->rfind("picked 2 200 60 40 ", 0), 0u) << *delivered;
    ASSERT_TRUE(driver.wait_for_grab()) << "the next pick did not start";
    driver.click_at(seen.x - 40, seen.mid_y());
    EXPECT_EQ(host_->read_line(1s), std::nullopt);

    // Iterating the context from a timer, the one-line remedy, delivers it.
    ASSERT_TRUE(host_->write_line("iterate-glib"));
    const std::optional<std::string> on_desktop = host_->read_line(1s);
    ASSERT_TRUE(on_desktop) << "not delivered once the host iterates the context";
    EXPECT_EQ(on_desktop->rfind("picked 1 140 140 140 ", 0), 0u) << *on_desktop;
    const std::optional<std::string> next = pick_clicking_at(driver, seen.x + 60, seen.mid_y());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rfind("picked 2 200 60 40 ", 0), 0u) << *next;
    expect_clean_exit();
}

}  // namespace
