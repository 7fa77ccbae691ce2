// Picks in a real GTK 4 host (gtk_pick_host) under real window managers and
// compositors, clicked through XTEST: inside its client-side decorated
// windows, in their shadows, on a popover and its transparent edge, under
// another process's shadow. Each status is the one the seen windows give;
// each colour is the screen's pixel as this test reads it itself.
#include <gtest/gtest.h>

#include "child_process.h"
#include "pick_driver.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tavro_vision.h"

namespace {

using tavro::testing::ChildProcess;
using tavro::testing::PickDriver;
using tavro::testing::XvfbServer;
using namespace std::chrono_literals;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    int mid_y() const { return y + height / 2; }
};

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Colours of gtk_pick_host's style.
constexpr Rgb kFirst{0xc8, 0x3c, 0x28};
constexpr Rgb kSecond{0x28, 0xa0, 0x50};
constexpr Rgb kStranger{0xe0, 0xc0, 0x20};
constexpr Rgb kPopover{0x30, 0x70, 0xc0};
constexpr unsigned long kDesktop = 0x8c8c8c;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

Rgb pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
}

std::vector<unsigned long> cardinals(Display* display, ::Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        items.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return items;
}

// The window's inside in root coordinates.
Rect geometry_of(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    int x = 0, y = 0;
    ::Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// What of a GTK window is seen: its geometry less its shadow margin.
Rect seen_rect(Display* display, ::Window window) {
    Rect rect = geometry_of(display, window);
    const std::vector<unsigned long> extents = cardinals(display, window, "_GTK_FRAME_EXTENTS");
    if (extents.size() == 4) {
        rect = {rect.x + static_cast<int>(extents[0]), rect.y + static_cast<int>(extents[2]),
                rect.width - static_cast<int>(extents[0] + extents[1]),
                rect.height - static_cast<int>(extents[2] + extents[3])};
    }
    return rect;
}

bool is_viewable(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::string root_owner_atom(int screen) {
    return "_NET_WM_CM_S" + std::to_string(screen);
}

// Saves `region` of the screen, scaled down by `shrink`, as NAME.png among
// the build's test artefacts; returns its path.
std::string save_screenshot(Display* display, const std::string& name, Rect region = {}, int shrink = 1) {
    if (region.width <= 0) {
        region = {0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    }
    XImage* image = XGetImage(display, DefaultRootWindow(display), region.x, region.y, region.width, region.height,
                              AllPlanes, ZPixmap);
    if (!image) return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, region.width, region.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            guchar* out = pixels + y * stride + x * 3;
            out[0] = (pixel >> 16) & 0xff;
            out[1] = (pixel >> 8) & 0xff;
            out[2] = pixel & 0xff;
        }
    }
    XDestroyImage(image);
    if (shrink > 1) {
        GdkPixbuf* small =
            gdk_pixbuf_scale_simple(pixbuf, region.width / shrink, region.height / shrink, GDK_INTERP_HYPER);
        g_object_unref(pixbuf);
        pixbuf = small;
    }
    std::filesystem::create_directories(TAVRO_ARTEFACT_DIR);
    const std::string path = std::string(TAVRO_ARTEFACT_DIR) + "/" + name + ".png";
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, "compression", "9", nullptr);
    g_object_unref(pixbuf);
    return path;
}

// One desktop: a window manager and, where asked, a compositor.
struct Setting {
    std::string name;
    std::vector<std::string> window_manager;
    std::vector<std::string> compositor;  // empty: none, or the manager's own
    bool composited = false;               // someone owns the compositing selection
};

std::vector<Setting> settings() {
    return {
        {"xfwm4_composited", {"xfwm4", "--compositor=on", "--sm-client-disable"}, {}, true},
        {"xfwm4_plain", {"xfwm4", "--compositor=off", "--sm-client-disable"}, {}, false},
        {"openbox_picom",
         {"openbox", "--sm-disable"},
         {"picom", "--backend", "xrender", "--config", "/dev/null"},
         true},
        {"openbox_plain", {"openbox", "--sm-disable"}, {}, false},
    };
}

// The private session bus that xfwm4's settings daemon and GTK ask for.
class SessionBus {
public:
    SessionBus() {
        char config_dir[] = "/tmp/tavro-toolkit-XXXXXX";
        if (!mkdtemp(config_dir)) return;
        dir_ = config_dir;
        // Only xfwm4's settings daemon may be started on demand: GTK would
        // start the desktop portal, slow and beside the point here.
        std::filesystem::create_directories(dir_ + "/services");
        std::error_code ignored;
        std::filesystem::create_symlink("/usr/share/dbus-1/services/org.xfce.Xfconf.service",
                                        dir_ + "/services/org.xfce.Xfconf.service", ignored);
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<servicedir>" << dir_ << "/services</servicedir>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int address[2];
        if (pipe(address) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(address[0]);
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDERR_FILENO);
            const std::string fd = std::to_string(address[1]);
            execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
                   ("--print-address=" + fd).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(address[1]);
        char c;
        while (read(address[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(address[0]);
    }
    ~SessionBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // The environment of every program on this desktop.
    std::vector<std::string> environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_CONFIG_HOME=" + dir_, "XDG_CACHE_HOME=" + dir_,
                "XDG_DATA_HOME=" + dir_, "HOME=" + dir_, "NO_AT_BRIDGE=1", "GTK_A11Y=none", "GDK_BACKEND=x11",
                "GSETTINGS_BACKEND=memory", "SESSION_MANAGER="};
    }
    bool running() const { return !address_.empty(); }

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string address_;
};

struct Case {
    std::string name;
    int x, y;
    PickOrigin expected;
};

void PrintTo(const Setting& setting, std::ostream* out) {
    *out << setting.name;
}

// A private X server with the setting's window manager and compositor.
class ToolkitDesktop : public ::testing::Test {
protected:
    void start(const Setting& setting) {
        ASSERT_TRUE(server_.running());
        ASSERT_TRUE(bus_.running());
        display_.reset(XOpenDisplay(server_.display_name().c_str()));
        ASSERT_TRUE(display_);
        setting_name_ = setting.name;
        paint_desktop();
        manager_ = std::make_unique<ChildProcess>(setting.window_manager, bus_.environment(), false);
        ASSERT_TRUE(wait_managed()) << setting.name << ": the window manager did not start";
        if (!setting.compositor.empty()) {
            compositor_ = std::make_unique<ChildProcess>(setting.compositor, bus_.environment(), false);
        }
        const Atom selection = XInternAtom(display(), root_owner_atom(DefaultScreen(display())).c_str(), False);
        if (setting.composited) {
            ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(display(), selection) != None; }))
                << setting.name << ": the compositor did not start";
        } else {
            ASSERT_EQ(XGetSelectionOwner(display(), selection), None) << setting.name << ": composited after all";
        }
    }

    Display* display() const { return display_.get(); }

    // A grey desktop, so that shadows show on it. Compositors draw the root
    // from the pixmap that _XROOTPMAP_ID names; it lives as long as this
    // test's connection.
    void paint_desktop() {
        Display* d = display();
        const ::Window root = DefaultRootWindow(d);
        const int width = DisplayWidth(d, DefaultScreen(d));
        const int height = DisplayHeight(d, DefaultScreen(d));
        const Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, DefaultScreen(d)));
        GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XSetForeground(d, gc, kDesktop);
        XFillRectangle(d, pixmap, gc, 0, 0, width, height);
        XFreeGC(d, gc);
        XSetWindowBackgroundPixmap(d, root, pixmap);
        XClearWindow(d, root);
        XChangeProperty(d, root, XInternAtom(d, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XSync(d, False);
    }

    // A window manager is ready once it gives a fresh window WM_STATE.
    bool wait_managed() {
        const Atom wm_state = XInternAtom(display(), "WM_STATE", False);
        const ::Window probe = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 0, 0, 10, 10, 0, 0, 0);
        const bool managed = wait_until([&] {
            XMapWindow(display(), probe);
            XSync(display(), False);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display(), probe, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after,
                               &data);
            if (data) XFree(data);
            return type == wm_state;
        }, 10s);
        XDestroyWindow(display(), probe);
        XSync(display(), False);
        return managed;
    }

    // The window a host answer names, once it shows `colour` in its middle.
    ::Window await_window(ChildProcess& host, const std::string& prefix, Rgb colour) {
        // A loaded machine and a sanitizer build make GTK slow to start.
        const std::optional<std::string> line = host.read_line(60s);
        if (!line || line->rfind(prefix, 0) != 0) return None;
        const ::Window window = std::stoul(line->substr(prefix.size()));
        const bool drawn = wait_until([&] {
            if (!is_viewable(display(), window)) return false;
            const Rect seen = seen_rect(display(), window);
            return pixel_at(display(), seen.x + 30, seen.mid_y() + 10) == colour;
        }, 20s);
        return drawn ? window : None;
    }

    // Moves a managed window so that its seen part starts at (x, y).
    void place(::Window window, int x, int y) {
        const Rect seen = seen_rect(display(), window);
        const Rect whole = geometry_of(display(), window);
        const int target_x = x - (seen.x - whole.x);
        const int target_y = y - (seen.y - whole.y);
        XMoveWindow(display(), window, target_x, target_y);
        XSync(display(), False);
        EXPECT_TRUE(wait_until([&] {
            const Rect now = seen_rect(display(), window);
            return now.x == x && now.y == y;
        })) << "the window manager did not move the window";
    }

    // One pick in the host, clicked at the point: the status, and whether the
    // colour is the screen's pixel there.
    void expect_pick(ChildProcess& host, PickDriver& driver, const Case& c) {
        SCOPED_TRACE(setting_name_ + ": " + c.name);
        ASSERT_TRUE(host.write_line("pick"));
        ASSERT_TRUE(driver.wait_for_grab());
        const Rgb on_screen = pixel_at(display(), c.x, c.y);
        driver.click_at(c.x, c.y);
        const std::optional<std::string> line = host.read_line();
        ASSERT_TRUE(line);
        std::istringstream words(*line);
        std::string word;
        int status = -1;
        Rgb delivered{};
        words >> word >> status >> delivered.red >> delivered.green >> delivered.blue;
        ASSERT_EQ(word, "picked");
        std::printf("case | %s | %s | %d | %s\n", setting_name_.c_str(), c.name.c_str(), status,
                    delivered == on_screen ? "screen's pixel" : "other colour");
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(delivered, on_screen) << "delivered " << delivered.red << "," << delivered.green << ","
                                        << delivered.blue << " on screen " << on_screen.red << ","
                                        << on_screen.green << "," << on_screen.blue;
        // The cursor goes back to its idle shape once the grab is released.
        wait_until([&] { return !driver.wait_for_grab(0ms); }, 2s);
    }

    std::string setting_name_;
    XvfbServer server_{"1280x800x24"};
    SessionBus bus_;
    tavro::testing::TestDisplay display_;
    std::unique_ptr<ChildProcess> manager_;
    std::unique_ptr<ChildProcess> compositor_;
};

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
