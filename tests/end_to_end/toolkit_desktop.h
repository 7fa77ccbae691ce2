// A private X server with a real window manager and, where asked, a
// compositor, for the toolkit hosts' tests; what those tests read of the
// screen (pixels, window geometry, what of a window is seen) and save of it.
#pragma once

#include <gtest/gtest.h>

#include "child_process.h"
#include "pick_driver.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tavro_vision.h"

namespace tavro::testing {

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

// The desktop's plain grey (0xRRGGBB), under every window.
constexpr unsigned long kDesktop = 0x8c8c8c;

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline Rgb pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
}

inline std::vector<unsigned long> cardinals(Display* display, ::Window window, const char* name) {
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
inline Rect geometry_of(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    int x = 0, y = 0;
    ::Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// What of a GTK window is seen: its geometry less its shadow margin.
inline Rect seen_rect(Display* display, ::Window window) {
    Rect rect = geometry_of(display, window);
    const std::vector<unsigned long> extents = cardinals(display, window, "_GTK_FRAME_EXTENTS");
    if (extents.size() == 4) {
        rect = {rect.x + static_cast<int>(extents[0]), rect.y + static_cast<int>(extents[2]),
                rect.width - static_cast<int>(extents[0] + extents[1]),
                rect.height - static_cast<int>(extents[2] + extents[3])};
    }
    return rect;
}

inline bool is_viewable(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

inline std::string root_owner_atom(int screen) {
    return "_NET_WM_CM_S" + std::to_string(screen);
}

// Saves `region` of the screen, scaled down by `shrink`, as NAME.png among
// the build's test artefacts; returns its path.
inline std::string save_screenshot(Display* display, const std::string& name, Rect region = {}, int shrink = 1) {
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

inline std::vector<Setting> settings() {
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

inline void PrintTo(const Setting& setting, std::ostream* out) {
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
        // A compositor may still be fading a shadow in: the pixel is read
        // once it holds still for 50 ms.
        Rgb on_screen = pixel_at(display(), c.x, c.y);
        wait_until(
            [&] {
                std::this_thread::sleep_for(50ms);
                const Rgb now = pixel_at(display(), c.x, c.y);
                const bool still = now == on_screen;
                on_screen = now;
                return still;
            },
            2s);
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

}  // namespace tavro::testing
