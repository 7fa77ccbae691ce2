// Picks in a real GTK 4 host (gtk_pick_host) under real window managers and
// compositors, clicked through XTEST: inside its client-side decorated
// windows, in their shadows, on a popover and its transparent edge, under
// another process's shadow. Each status is the one the seen windows give;
// each colour is the screen's pixel as this test reads it itself.
#include "toolkit_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tavro_vision.h"

namespace {

using namespace tavro::testing;
using namespace std::chrono_literals;

// Colours of gtk_pick_host's style.
constexpr Rgb kFirst{0xc8, 0x3c, 0x28};
constexpr Rgb kSecond{0x28, 0xa0, 0x50};
constexpr Rgb kStranger{0xe0, 0xc0, 0x20};
constexpr Rgb kPopover{0x30, 0x70, 0xc0};

class ToolkitHostTest : public ToolkitDesktop, public ::testing::WithParamInterface<Setting> {
protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(ToolkitHostTest, EachPickHasTheStatusTheSeenWindowsGive) {
    std::filesystem::create_directories(TAVRO_ARTEFACT_DIR);
    const std::string host_errors = std::string(TAVRO_ARTEFACT_DIR) + "/" + GetParam().name + "_host.log";
    // GTK and fontconfig leave their caches at exit, some from modules
    // already unloaded, which no suppression can name; the library's own
    // leaks are looked for by the other pick tests. Memory errors still count.
    std::vector<std::string> host_environment = bus_.environment();
    host_environment.push_back("LSAN_OPTIONS=detect_leaks=0");
    // Nor does the host need the session bus; without it GTK starts no
    // D-Bus worker thread.
    host_environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    ChildProcess host({TAVRO_GTK_PICK_HOST}, host_environment, true, host_errors);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.write_line("window first"));
    const ::Window first = await_window(host, "window first ", kFirst);
    ASSERT_NE(first, None);
    place(first, 100, 300);
    ASSERT_TRUE(host.write_line("window second"));
    const ::Window second = await_window(host, "window second ", kSecond);
    ASSERT_NE(second, None);
    place(second, 800, 300);
    ChildProcess stranger({TAVRO_GTK_PICK_HOST, "stranger"}, bus_.environment(), true);
    const ::Window stranger_window = await_window(stranger, "window stranger ", kStranger);
    ASSERT_NE(stranger_window, None);
    // Over the first window's top right corner, its bottom shadow on that window.
    const Rect one = seen_rect(display(), first);
    const Rect two = seen_rect(display(), second);
    const Rect size = seen_rect(display(), stranger_window);
    place(stranger_window, one.x + 220, one.y + 100 - size.height);
    const Rect three = seen_rect(display(), stranger_window);

    // The pointer off the windows, so that no hover highlight is on them.
    PickDriver driver;
    ASSERT_TRUE(driver.connected());
    driver.move_to(5, 5);

    const std::vector<Case> window_cases = {
        {"inside the first window", one.x + 40, one.mid_y(), PICK_HOST_WINDOW},
        {"left of the first window (its shadow, if any)", one.x - 7, one.mid_y(), PICK_ELSEWHERE},
        {"right of it", one.right() + 6, one.mid_y() + 40, PICK_ELSEWHERE},
        {"above it", one.x + 40, one.y - 6, PICK_ELSEWHERE},
        {"below it", one.x + 20, one.bottom() + 8, PICK_ELSEWHERE},
        {"inside the second window", two.x + two.width / 2, two.mid_y(), PICK_HOST_WINDOW},
        {"left of the second window", two.x - 7, two.mid_y(), PICK_ELSEWHERE},
        {"below the second window", two.x + 40, two.bottom() + 8, PICK_ELSEWHERE},
        {"on the stranger over the first window", three.x + 20, one.y + 20, PICK_ELSEWHERE},
        {"below the stranger on the first window", three.x + 30, three.bottom() + 8, PICK_HOST_WINDOW},
        {"left of the stranger on the first window", three.x - 7, one.y + 10, PICK_HOST_WINDOW},
    };
    for (const Case& c : window_cases) expect_pick(host, driver, c);

    ASSERT_TRUE(host.write_line("popover"));
    const ::Window popover = await_window(host, "popover ", kPopover);
    ASSERT_NE(popover, None);
    const Rect pop = geometry_of(display(), popover);
    // Without a compositor the server shows the popover's transparent pixels
    // as they are: the popover is seen to its edge.
    const bool has_margin =
        GetParam().composited && !cardinals(display(), popover, "_NET_WM_OPAQUE_REGION").empty();
    const std::vector<Case> popover_cases = {
        {"on the popover's content", pop.x + pop.width / 2, pop.mid_y(), PICK_HOST_WINDOW},
        {"on the popover's left edge (transparent with a compositor), over the desktop", pop.x + 1, pop.mid_y(),
         has_margin ? PICK_ELSEWHERE : PICK_HOST_WINDOW},
        {"on its right edge, likewise", pop.right() - 2, pop.mid_y(),
         has_margin ? PICK_ELSEWHERE : PICK_HOST_WINDOW},
    };
    for (const Case& c : popover_cases) expect_pick(host, driver, c);
    save_screenshot(display(), GetParam().name);
    // The library lives in the host: a sanitizer's finding there ends it
    // with a failing status (its report is in the log beside the screenshots).
    host.write_line("quit");
    const std::optional<int> exit_status = host.wait_for_exit(10s);
    ASSERT_TRUE(exit_status) << "the host did not quit";
    EXPECT_TRUE(WIFEXITED(*exit_status) && WEXITSTATUS(*exit_status) == 0) << "see " << host_errors;
}

// A menu open in the host holds the pointer: a pick started then ends as
// unavailable once the picker has tried for 2 s; closed first, the pick works.
TEST_F(ToolkitDesktop, APickWhileAMenuHoldsThePointerIsUnavailableUnlessTheHostClosesItFirst) {
    start(settings().back());
    ChildProcess host({TAVRO_GTK_PICK_HOST}, bus_.environment(), true);
    ASSERT_TRUE(host.write_line("window first"));
    const ::Window first = await_window(host, "window first ", kFirst);
    ASSERT_NE(first, None);
    const Rect seen = seen_rect(display(), first);
    PickDriver driver;
    ASSERT_TRUE(driver.connected());

    ASSERT_TRUE(host.write_line("menu"));
    const std::optional<std::string> menu = host.read_line();
    ASSERT_TRUE(menu && menu->rfind("menu ", 0) == 0);
    ASSERT_TRUE(wait_until([&] { return is_viewable(display(), std::stoul(menu->substr(5))); }));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.write_line("pick"));
    const std::optional<std::string> refused = host.read_line();
    EXPECT_EQ(refused, "picked 0 0 0 0 unavailable");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

    // The menu is still open; closed first, it lets the pick have the pointer.
    ASSERT_TRUE(is_viewable(display(), std::stoul(menu->substr(5))));
    ASSERT_TRUE(host.write_line("close-and-pick"));
    ASSERT_TRUE(driver.wait_for_grab());
    driver.click_at(seen.x + 30, seen.mid_y());
    const std::optional<std::string> picked = host.read_line();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->rfind("picked 2 200 60 40 ", 0), 0u) << *picked;
    host.write_line("quit");
}

#ifdef TAVRO_VIEWER
// The reference host on two sample photos: their faces are found, a pick
// started with its shortcut and clicked on a photo is on its own window with
// the screen's colour, and the screenshot of it all is saved for the README.
TEST_F(ToolkitDesktop, TheViewerShowsFacesCropsAndAPickOnItsOwnWindow) {
    start(settings().front());
    ChildProcess viewer({TAVRO_VIEWER, TAVRO_SAMPLES_DIR "/astronaut.png", TAVRO_SAMPLES_DIR "/camera.png"},
                        bus_.environment(), true);
    int photos_with_a_face = 0;
    for (int i = 0; i < 2; ++i) {
        const std::optional<std::string> line = viewer.read_line(60s);
        ASSERT_TRUE(line) << "the viewer told nothing of its photos";
        EXPECT_NE(line->find(" faces 1 "), std::string::npos) << *line;
        photos_with_a_face += line->find(" faces 1 ") != std::string::npos;
    }
    EXPECT_EQ(photos_with_a_face, 2);

    ::Window window = None;
    ASSERT_TRUE(wait_until([&] {
        const std::vector<unsigned long> active = [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::vector<unsigned long> items;
            XGetWindowProperty(display(), DefaultRootWindow(display()),
                               XInternAtom(display(), "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data);
            if (data && count == 1) items.push_back(*reinterpret_cast<unsigned long*>(data));
            if (data) XFree(data);
            return items;
        }();
        window = active.empty() ? None : active.front();
        return window != None && is_viewable(display(), window);
    })) << "the viewer's window is not active";
    place(window, 150, 80);
    const Rect seen = seen_rect(display(), window);
    std::this_thread::sleep_for(300ms);  // the photos drawn at their new place

    PickDriver driver;
    ASSERT_TRUE(driver.connected());
    const int x = seen.x + 200;
    const int y = seen.y + 250;  // on the first photo, below the pick bar
    driver.move_to(x, y);
    driver.press_keys({"Control_L", "k"});
    ASSERT_TRUE(driver.wait_for_grab());
    const Rgb on_screen = pixel_at(display(), x, y);
    driver.click_at(x, y);
    const std::optional<std::string> line = viewer.read_line();
    ASSERT_TRUE(line);
    std::istringstream words(*line);
    std::string word;
    int status = -1;
    double native[3], srgb[3];
    words >> word >> status >> native[0] >> native[1] >> native[2] >> srgb[0] >> srgb[1] >> srgb[2];
    ASSERT_EQ(word, "pick") << *line;
    EXPECT_EQ(status, PICK_HOST_WINDOW);
    const Rgb delivered{static_cast<int>(srgb[0] * 255 + 0.5), static_cast<int>(srgb[1] * 255 + 0.5),
                        static_cast<int>(srgb[2] * 255 + 0.5)};
    EXPECT_EQ(delivered, on_screen);

    driver.move_to(seen.right() + 40, seen.bottom() + 40);
    std::this_thread::sleep_for(300ms);  // the swatch and values drawn
    const Rect whole = geometry_of(display(), window);
    EXPECT_FALSE(save_screenshot(display(), "tavro_viewer", whole, 1).empty());
}
#endif

INSTANTIATE_TEST_SUITE_P(Desktops, ToolkitHostTest, ::testing::ValuesIn(settings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return info.param.name; });

}  // namespace
