// GoogleTest goes first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "host/color_sampler/find_pick_origin.h"
#include "host/platform/desktop_services.h"
#include "host/desktop/desktop_backend.h"
#include "host/platform/window_list.h"
#include "stranger_process.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The roles answer for the desktop a pick's sampler has chosen; choosing it
// here lets the test call them as a delivery does.
void choose_desktop() {
    tavro::host::desktop_backend();
}

using tavro::testing::StrangerProcess;
using tavro::testing::XvfbServer;

// A position in root window pixels, with y growing downwards from the top left. Desktop points, as
// pick_at makes them, grow upwards from the bottom of the primary monitor.
struct RootPoint {
    int x;
    int y;
};

// In the same space as RootPoint. The far edges are exclusive: y 100 with height 300 covers the
// rows 100 to 399.
struct RootRect {
    int x, y, width, height;
};

// Polls `done` until it holds or five seconds have passed.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tried before the clock is looked at, so one that already holds succeeds at
    // once. It may run many times and has to bear repetition.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using TestDisplay = std::unique_ptr<Display, DisplayClose>;

// XQueryTree returns the children from bottom to top, and stacked_above depends on that order.
std::vector<::Window> root_children(Display* display) {
    ::Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::vector<::Window> result(children, children + count);
    // With no children the list is null and the count 0, which gives an empty vector and nothing
    // to free.
    if (children) XFree(children);
    return result;
}

// The root's child holding `window`: its frame under a window manager.
::Window top_level_of(Display* display, ::Window window) {
    // Climbs one parent at a time until the parent is the root. A framed client leads to its
    // frame, while a window directly under the root is its own top-level.
    for (;;) {
        ::Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
}

RootRect outer_rect(Display* display, ::Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    ::Window child;
    // A window's origin lies inside its border, so the outer corner is at minus the border width
    // on both axes. The size grows by two borders: a width of 400 with a border of 1 gives 402.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), -attributes.border_width,
                          -attributes.border_width, &x, &y, &child);
    return {x, y, attributes.width + 2 * attributes.border_width, attributes.height + 2 * attributes.border_width};
}

bool viewable(Display* display, ::Window window) {
    XWindowAttributes attributes;
    // IsViewable requires every ancestor to be mapped too, so a client inside an unmapped frame
    // does not count.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Whether `upper`'s top-level is stacked above `lower`'s.
bool stacked_above(Display* display, ::Window upper, ::Window lower) {
    const auto children = root_children(display);
    const ::Window upper_top = top_level_of(display, upper);
    const ::Window lower_top = top_level_of(display, lower);
    // An index of -1 stands for a window whose top-level was not found, and the answer is then
    // false. Otherwise the higher index is nearer the top.
    int upper_index = -1, lower_index = -1;
    for (int i = 0; i < static_cast<int>(children.size()); ++i) {
        if (children[i] == upper_top) upper_index = i;
        if (children[i] == lower_top) lower_index = i;
    }
    return upper_index >= 0 && lower_index >= 0 && upper_index > lower_index;
}

// Whether a window manager has marked `window` as its client.
bool has_wm_state(Display* display, ::Window window) {
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    // Only the type is compared, not the state stored in the property: an iconified client still
    // counts as managed. Without the property the type comes back as None.
    return type == wm_state;
}

// A window of the test process, which plays the host.
class HostWindow {
public:
    HostWindow(Display* display, RootRect rect, std::optional<unsigned long> opacity = std::nullopt)
        : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height,
                                      0, 0, 0xffffff);
        // Position and size are marked as chosen by the user, which asks a window manager to keep
        // them instead of placing the window itself.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = rect.x;
        hints.y = rect.y;
        hints.width = rect.width;
        hints.height = rect.height;
        XSetWMNormalHints(display, window_, &hints);
        // The second string is the class, which the window list test expects back as the window's
        // class name.
        XClassHint class_hint{const_cast<char*>("host"), const_cast<char*>("HostWindow")};
        XSetClassHint(display, window_, &class_hint);
        if (opacity) {
            // Xlib takes 32-bit property data as an array of longs, even where a long has 64 bits,
            // so a 32-bit variable would not do here. An opacity of 0 is fully transparent.
            const unsigned long value = *opacity;
            XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL,
                            32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XMapWindow(display, window_);
        XSync(display, False);
        // A window manager carries out the map in its own time, after the XSync. On a time-out
        // mapped_ stays false, which the tests check before they go on.
        mapped_ = wait_until([&] { return viewable(display_, window_); });
    }
    // The display is borrowed, so it has to outlive this object. The XSync makes the server deal
    // with the destruction before the destructor returns.
    ~HostWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool mapped() const { return mapped_; }
    ::Window id() const { return window_; }
    // Under a window manager: once it marks the window as its client
    // (WM_STATE), which openbox may do after the window shows.
    bool managed() const {
        // Polls afresh on each call, whereas mapped() repeats the result found in the constructor.
        return wait_until([&] { return has_wm_state(display_, window_); });
    }

private:
    Display* display_;
    ::Window window_ = None;
    bool mapped_ = false;
};

// The pick origin at the centre of a root pixel, given the primary monitor's
// place on the root: the desktop point a pick on that pixel stands for.
PickOrigin pick_at(RootPoint pixel, RootRect primary) {
    // Half a pixel is added to reach the centre, and y is turned round at the primary's bottom
    // edge. Root pixel (2050, 150) with the primary {1920, 0, 1920, 1080} gives x = 130.5 and y =
    // 929.5. The desktop is captured anew on each call, so a pick sees the latest stacking.
    const double x = pixel.x + 0.5 - primary.x;
    const double y = (primary.y + primary.height) - (pixel.y + 0.5);
    return tavro::find_pick_origin(*tavro::platform::capture_desktop(), x, y);
}

// Writes one window as StrangerProcess takes it, for example "300,200,400,300", with ",override"
// appended for a window that bypasses the window manager.
std::string stranger_rect(RootRect rect, const char* kind = nullptr) {
    std::string text = std::to_string(rect.x) + "," + std::to_string(rect.y) + "," + std::to_string(rect.width) +
                       "," + std::to_string(rect.height);
    return kind ? text + "," + kind : text;
}

bool run(const std::string& command) {
    // Holds only for exit status 0. Standard output is dropped, while error messages still reach
    // the test log.
    return std::system((command + " >/dev/null").c_str()) == 0;
}

// Two monitors side by side; the primary one, on the right, is not at the
// root's origin, so root and desktop coordinates differ on both axes.
//   root 0..1920     LEFT
//   root 1920..3840  RIGHT (primary): desktop x = root x - 1920, y = 1080 - root y
class PickOriginTwoMonitorsTest : public ::testing::Test {
protected:
    // Has to match the geometry given to xrandr for '*RIGHT' below, because pick_at converts with
    // it.
    static constexpr RootRect kPrimary{1920, 0, 1920, 1080};

    // The server and windows are built once and shared, which works because the tests of this
    // suite only look at them. On a failure it returns early, and SetUp then reports what is
    // missing.
    static void SetUpTestSuite() {
        server_ = std::make_unique<XvfbServer>("3840x1080x24");
        if (!server_->running()) return;
        choose_desktop();
        layout_ok_ = run("xrandr --setmonitor LEFT 1920/508x1080/286+0+0 screen") &&
                     run("xrandr --setmonitor '*RIGHT' 1920/508x1080/286+1920+0 none");
        display_.reset(XOpenDisplay(nullptr));
        if (!display_) return;
        Display* d = display_.get();
        // No window manager runs here, so each new window goes on top of the earlier ones and the
        // order of creation is the stacking order. The constructor waits for each window to show,
        // so the host's and the stranger's windows do not race.
        windows_.push_back(std::make_unique<HostWindow>(d, RootRect{2000, 100, 400, 300}));    // A, primary
        windows_.push_back(std::make_unique<HostWindow>(d, RootRect{100, 100, 400, 300}));     // B, left monitor
        // Mapped and listed like the others, but at opacity 0 a pick on it must not count as one
        // on the host.
        windows_.push_back(std::make_unique<HostWindow>(d, RootRect{2500, 600, 200, 200}, 0));  // C, transparent
        stranger_ = std::make_unique<StrangerProcess>(std::vector<std::string>{
            stranger_rect({2200, 200, 400, 300}),                // S over the lower right part of A
            stranger_rect({200, 150, 100, 100}),                 // U over B
            stranger_rect({3000, 600, 200, 200}),                // T on its own
            stranger_rect({2000, 350, 50, 50}, "override"),      // a tooltip-like window over A
        });
        // D, a host window created after the stranger's, over part of S.
        windows_.push_back(std::make_unique<HostWindow>(d, RootRect{2450, 350, 100, 100}));
    }
    static void TearDownTestSuite() {
        // The windows are destroyed through the display, so they go before it. The server goes
        // last, when nothing is connected from here any more.
        windows_.clear();
        stranger_.reset();
        display_.reset();
        server_.reset();
    }
    void SetUp() override {
        // Checked in the order in which the suite is built: after an early return stranger_ is
        // still null, and the check on display_ stops the test before it is used.
        ASSERT_TRUE(server_->running());
        ASSERT_TRUE(layout_ok_);
        ASSERT_TRUE(display_);
        for (const auto& window : windows_) ASSERT_TRUE(window->mapped());
        ASSERT_TRUE(stranger_->ready());
    }

    static inline std::unique_ptr<XvfbServer> server_;
    static inline bool layout_ok_ = false;
    static inline TestDisplay display_;
    static inline std::vector<std::unique_ptr<HostWindow>> windows_;
    static inline std::unique_ptr<StrangerProcess> stranger_;
};

TEST_F(PickOriginTwoMonitorsTest, ScreensArePrimaryFirstInTheDesktopSpace) {
    const auto screens = tavro::platform::screen_frames(*tavro::platform::capture_desktop());
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].x, 0);
    EXPECT_EQ(screens[0].y, 0);
    EXPECT_EQ(screens[0].width, 1920);
    EXPECT_EQ(screens[0].height, 1080);
    // LEFT starts at root x 0, which is 0 - 1920 = -1920 when measured from the primary monitor.
    EXPECT_EQ(screens[1].x, -1920);
    EXPECT_EQ(screens[1].y, 0);
}

TEST_F(PickOriginTwoMonitorsTest, HostWindowsListTopmostFirstWithDesktopFrames) {
    const auto windows = tavro::platform::application_windows(*tavro::platform::capture_desktop());
    // A, B, C and D. The stranger's four windows are left out, while the transparent C stays in,
    // since visibility is judged later from its alpha.
    ASSERT_EQ(windows.size(), 4u);
    // D was created last, so it is on top; A was first.
    EXPECT_EQ(tavro::platform::window_number(*windows[0]), windows_[3]->id());
    EXPECT_EQ(tavro::platform::window_number(*windows[3]), windows_[0]->id());
    const auto a = tavro::platform::window_frame(*windows[3]);
    // A lies at root (2000, 100) and is 300 high: x = 2000 - 1920 = 80. Its lower edge is at root
    // y 400, so y = 1080 - 400 = 680.
    EXPECT_EQ(a.x, 80);
    EXPECT_EQ(a.y, 1080 - 400);
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(a.height, 300);
    EXPECT_EQ(tavro::platform::window_class_name(*windows[3]), "HostWindow");
    EXPECT_TRUE(tavro::platform::window_is_visible(*windows[3]));
    EXPECT_FALSE(tavro::platform::window_is_miniaturized(*windows[3]));
    EXPECT_EQ(tavro::platform::window_alpha(*windows[3]), 1.0);
    // Topmost first the order is D, C, B, A, so index 1 is C.
    EXPECT_EQ(tavro::platform::window_alpha(*windows[1]), 0.0);  // C
}

TEST_F(PickOriginTwoMonitorsTest, PickOrigins) {
    struct Case {
        const char* name;
        RootPoint point;
        PickOrigin expected;
    };
    // The edge cases follow from A covering x 2000 to 2399 and y 100 to 399: row 399 is inside,
    // while row 400 and column 1999 are outside. S covers A from (2200, 200) on, but the
    // override-redirect window over A does not take the pick away. D is newer than S and wins at
    // (2500, 400).
    const Case cases[] = {
        {"own window, uncovered", {2050, 150}, PICK_HOST_WINDOW},
        {"own window, top-left pixel", {2000, 100}, PICK_HOST_WINDOW},
        {"own window, bottom row", {2050, 399}, PICK_HOST_WINDOW},
        {"just below own window", {2050, 400}, PICK_ELSEWHERE},
        {"just left of own window", {1999, 150}, PICK_ELSEWHERE},
        {"own window covered by a stranger", {2300, 300}, PICK_ELSEWHERE},
        {"own window under a stranger's override-redirect window", {2020, 370}, PICK_HOST_WINDOW},
        {"own window on the left monitor", {400, 350}, PICK_HOST_WINDOW},
        {"own window on the left monitor, covered", {250, 200}, PICK_ELSEWHERE},
        {"own window with opacity 0", {2650, 750}, PICK_ELSEWHERE},
        {"a stranger's window alone", {3100, 700}, PICK_ELSEWHERE},
        {"the desktop", {1000, 900}, PICK_ELSEWHERE},
        {"own window over a stranger's", {2500, 400}, PICK_HOST_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pick_at(c.point, kPrimary), c.expected);
    }
}

// openbox in a throwaway configuration: no iconify animation.
class Openbox {
public:
    Openbox() {
        // mkdtemp fills in the X's in place, so the template has to be a writable array. If it
        // fails, dir_ stays empty and pid_ stays -1, and the destructor has nothing to do.
        char dir_template[] = "/tmp/tavro-openbox-XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir_ = dir_template;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before openbox starts to read it.
        std::ofstream(dir_ + "/rc.xml") << "<?xml version=\"1.0\"?>\n"
                                            "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                            "  <theme><animateIconify>no</animateIconify></theme>\n"
                                            "</openbox_config>\n";
        // Built before the fork, so that the child has nothing left to allocate before it becomes
        // openbox.
        const std::string config = dir_ + "/rc.xml";
        pid_ = fork();
        if (pid_ == 0) {
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            execlp("openbox", "openbox", "--sm-disable", "--config-file", config.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only if openbox could not be started. _exit keeps the child from running the
            // test's exit handlers, and wait_ready then times out.
            _exit(127);
        }
    }
    ~Openbox() {
        if (pid_ > 0) {
            // The process is waited for after the signal, so that no zombie remains and its
            // configuration is still there while it runs.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            // The file goes first, because rmdir removes only an empty directory.
            std::remove((dir_ + "/rc.xml").c_str());
            rmdir(dir_.c_str());
        }
    }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    // openbox ignores maps for a while after it starts: it is ready once it
    // manages a throwaway window (gives it WM_STATE).
    bool wait_ready(Display* display) {
        ::Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        // The map is repeated on every poll, since an early one may be ignored for good. Mapping a
        // window that is already mapped has no effect.
        const bool managed = wait_until([&] {
            XMapWindow(display, probe);
            XSync(display, False);
            return has_wm_state(display, probe);
        });
        // The frame is looked up while the probe exists; afterwards there is nothing to climb
        // from.
        const ::Window frame = top_level_of(display, probe);
        XDestroyWindow(display, probe);
        XSync(display, False);
        // Waiting for the frame as well keeps it out of the stacking and window lists that the
        // first test looks at.
        return managed && wait_gone(display, frame);
    }

    // Frames go when openbox gets round to it.
    static bool wait_gone(Display* display, ::Window top_level) {
        // A window that was never a child of the root counts as gone at once.
        return wait_until([&] {
            for (::Window child : root_children(display)) {
                if (child == top_level) return false;
            }
            return true;
        });
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

class PickOriginWindowManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<XvfbServer>("1280x800x24");
        if (!server_->running()) return;
        choose_desktop();
        display_.reset(XOpenDisplay(nullptr));
        if (!display_) return;
        openbox_ = std::make_unique<Openbox>();
        ready_ = openbox_->wait_ready(display_.get());
    }
    static void TearDownTestSuite() {
        // The test's connection closes first, then openbox ends while its server is still running,
        // and the server stops last.
        display_.reset();
        openbox_.reset();
        server_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(server_->running());
        ASSERT_TRUE(display_);
        ASSERT_TRUE(ready_);
    }
    // Destroys the window and waits until openbox has removed its frame.
    static void remove(std::unique_ptr<HostWindow>& window) {
        // The frame's id has to be taken before the window goes. Waiting for its removal keeps
        // leftovers out of the next test, which expects exactly one host window in the list.
        const ::Window frame = top_level_of(display_.get(), window->id());
        window.reset();
        EXPECT_TRUE(Openbox::wait_gone(display_.get(), frame));
    }
    static void remove(std::unique_ptr<StrangerProcess>& stranger) {
        std::vector<::Window> frames;
        // Collected while the stranger runs, because its windows disappear with its connection
        // once the process ends.
        for (unsigned long id : stranger->windows()) frames.push_back(top_level_of(display_.get(), id));
        stranger.reset();
        for (::Window frame : frames) EXPECT_TRUE(Openbox::wait_gone(display_.get(), frame));
    }

    static inline std::unique_ptr<XvfbServer> server_;
    static inline TestDisplay display_;
    static inline std::unique_ptr<Openbox> openbox_;
    static inline bool ready_ = false;
};

// No monitor is defined here, so the primary covers the whole root and a desktop y is simply 800
// minus the root y.
constexpr RootRect kSingleScreen{0, 0, 1280, 800};

RootPoint centre(RootRect rect) {
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

TEST_F(PickOriginWindowManagerTest, ClientAreaAndTitleBarAreTheHostWindow) {
    Display* d = display_.get();
    auto host = std::make_unique<HostWindow>(d, RootRect{100, 100, 400, 300});
    ASSERT_TRUE(host->mapped());
    ASSERT_TRUE(host->managed());
    const ::Window frame = top_level_of(d, host->id());
    // Without a frame around the client, the title bar checks below would prove nothing.
    ASSERT_NE(frame, host->id()) << "openbox did not reparent the window";
    // Both rectangles are measured and not assumed, as the decorations' size and the exact
    // placement are up to openbox.
    const RootRect frame_rect = outer_rect(d, frame);
    const RootRect client_rect = outer_rect(d, host->id());
    ASSERT_GT(client_rect.y, frame_rect.y) << "no title bar";

    EXPECT_EQ(pick_at(centre(client_rect), kSingleScreen), PICK_HOST_WINDOW);
    // Halfway between the top of the frame and the top of the client lies the title bar. It is
    // drawn by openbox, yet it must count as part of the host's window.
    EXPECT_EQ(pick_at({client_rect.x + 20, (frame_rect.y + client_rect.y) / 2}, kSingleScreen), PICK_HOST_WINDOW);
    EXPECT_EQ(pick_at({frame_rect.x + frame_rect.width + 50, client_rect.y + 10}, kSingleScreen), PICK_ELSEWHERE);

    const auto windows = tavro::platform::application_windows(*tavro::platform::capture_desktop());
    ASSERT_EQ(windows.size(), 1u);
    // The list identifies the window by its frame, not by the client that the host created, and
    // its height includes the title bar.
    EXPECT_EQ(tavro::platform::window_number(*windows[0]), frame);
    const auto desktop_frame = tavro::platform::window_frame(*windows[0]);
    EXPECT_EQ(desktop_frame.height, frame_rect.height);
    EXPECT_EQ(desktop_frame.y, 800 - (frame_rect.y + frame_rect.height));
    remove(host);
}

TEST_F(PickOriginWindowManagerTest, StrangerCoversUntilTheHostIsRaised) {
    Display* d = display_.get();
    auto host = std::make_unique<HostWindow>(d, RootRect{100, 100, 400, 300});
    ASSERT_TRUE(host->mapped());
    ASSERT_TRUE(host->managed());
    auto stranger = std::make_unique<StrangerProcess>(std::vector<std::string>{stranger_rect({300, 200, 400, 300})});
    ASSERT_TRUE(stranger->ready());
    const ::Window stranger_window = stranger->windows().at(0);
    // openbox stacks the new window in its own time, so the order is awaited before any pick
    // depends on it.
    ASSERT_TRUE(wait_until([&] { return stacked_above(d, stranger_window, host->id()); }));

    const RootRect host_rect = outer_rect(d, host->id());
    const RootRect stranger_rect_now = outer_rect(d, stranger_window);
    // The point midway between the stranger's left edge and the host's right edge, and likewise
    // from top to bottom. At the requested positions that is (300 + 500) / 2 = 400 and (200 + 400)
    // / 2 = 300.
    const RootPoint overlap{(host_rect.x + host_rect.width + stranger_rect_now.x) / 2,
                            (host_rect.y + host_rect.height + stranger_rect_now.y) / 2};
    // If the windows did not overlap, that midpoint would fall in the gap between them and the
    // picks would test something else.
    ASSERT_LT(stranger_rect_now.x, host_rect.x + host_rect.width);
    ASSERT_LT(stranger_rect_now.y, host_rect.y + host_rect.height);
    const RootPoint uncovered{host_rect.x + 10, host_rect.y + 10};

    EXPECT_EQ(pick_at(overlap, kSingleScreen), PICK_ELSEWHERE);
    EXPECT_EQ(pick_at(uncovered, kSingleScreen), PICK_HOST_WINDOW);

    // openbox restacks on request, in its own time.
    XRaiseWindow(d, host->id());
    XSync(d, False);
    // Raising is only a request to openbox, so the same point is picked again once the new order
    // is really in place. Nothing has moved, so the changed answer comes from the stacking alone.
    ASSERT_TRUE(wait_until([&] { return stacked_above(d, host->id(), stranger_window); }));
    EXPECT_EQ(pick_at(overlap, kSingleScreen), PICK_HOST_WINDOW);

    remove(stranger);
    remove(host);
}

TEST_F(PickOriginWindowManagerTest, IconifiedHostWindowIsNotPickedOn) {
    Display* d = display_.get();
    auto host = std::make_unique<HostWindow>(d, RootRect{100, 100, 400, 300});
    ASSERT_TRUE(host->mapped());
    ASSERT_TRUE(host->managed());
    // Taken before iconifying, and picked on once to show that the point does belong to the host
    // while the window is visible.
    const RootPoint inside = centre(outer_rect(d, host->id()));
    ASSERT_EQ(pick_at(inside, kSingleScreen), PICK_HOST_WINDOW);

    XIconifyWindow(d, host->id(), DefaultScreen(d));
    XSync(d, False);
    // Iconifying is a message to openbox, which hides the window later.
    ASSERT_TRUE(wait_until([&] { return !viewable(d, host->id()); }));
    EXPECT_EQ(pick_at(inside, kSingleScreen), PICK_ELSEWHERE);
    const auto windows = tavro::platform::application_windows(*tavro::platform::capture_desktop());
    // The window is still listed, marked as miniaturized. It is the pick that has to pass over it.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(tavro::platform::window_is_miniaturized(*windows[0]));
    remove(host);
}

}  // namespace

namespace {

// One primary monitor away from the root's origin on both axes.
class X11WindowListTest : public ::testing::Test {
protected:
    // Has to match the xrandr geometry below: 800 x 600 at +100+50. With offsets on both axes, a
    // conversion that forgets either one shows up.
    static constexpr RootRect kPrimary{100, 50, 800, 600};

    static void SetUpTestSuite() {
        server_ = std::make_unique<XvfbServer>("1280x800x24");
        if (!server_->running()) return;
        choose_desktop();
        layout_ok_ = run("xrandr --setmonitor '*P' 800/211x600/159+100+50 screen");
        display_.reset(XOpenDisplay(nullptr));
    }
    static void TearDownTestSuite() {
        display_.reset();
        server_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(server_->running());
        ASSERT_TRUE(layout_ok_);
        ASSERT_TRUE(display_);
    }

    // Replaces the property with the named atoms. They are passed as Atom values, which are longs,
    // as Xlib expects for 32-bit data.
    static void set_atoms(::Window window, const char* property, std::vector<const char*> values) {
        Display* d = display_.get();
        std::vector<Atom> atoms;
        for (const char* value : values) atoms.push_back(XInternAtom(d, value, False));
        XChangeProperty(d, window, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }

    static inline std::unique_ptr<XvfbServer> server_;
    static inline bool layout_ok_ = false;
    static inline TestDisplay display_;
};

// What one listed window should report. The bounds count from the primary's top left with y
// downwards, so root (0, 0) is (-100, -50).
struct ListedCase {
    const char* name;
    std::int32_t layer;
    double alpha;
    tavro::platform::ServerRect bounds;
};

TEST_F(X11WindowListTest, ListsTheWindowsInFrontTopmostFirst) {
    Display* d = display_.get();
    // Created bottom to top: one window behind the reference, then the reference.
    HostWindow behind(d, {150, 80, 300, 300});
    HostWindow reference(d, {200, 100, 100, 100});
    ASSERT_TRUE(behind.mapped() && reference.mapped());

    // Windows in front, each given its properties before it is mapped.
    std::vector<::Window> made;
    // Each window is configured before it is mapped, so the server never shows it without its
    // properties. New windows go on top, and all of them, mapped or not, are kept for the
    // destruction at the end.
    auto make = [&](RootRect rect, const std::function<void(::Window)>& configure, bool map = true) {
        XSetWindowAttributes attributes{};
        ::Window window = XCreateWindow(d, DefaultRootWindow(d), rect.x, rect.y, rect.width, rect.height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, 0, &attributes);
        configure(window);
        if (map) XMapWindow(d, window);
        made.push_back(window);
    };
    // 0x80000000 out of 0xffffffff is about 0.5000000001, which is why alpha is compared with a
    // tolerance of 1e-9.
    const unsigned long half = 0x80000000UL;
    make({210, 110, 50, 60}, [&](::Window w) {
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&half), 1);
    });
    make({0, 0, 10, 10}, [&](::Window w) { set_atoms(w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"}); });
    make({0, 0, 10, 10},
         [&](::Window w) { set_atoms(w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}); });
    make({0, 0, 10, 10}, [&](::Window w) { set_atoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"}); });
    make({0, 0, 10, 10}, [&](::Window w) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(d, w, CWOverrideRedirect, &attributes);
    });
    make({0, 0, 10, 10}, [&](::Window w) { set_atoms(w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"}); });
    make({0, 0, 10, 10}, [](::Window) {}, false);  // never mapped
    XSync(d, False);

    const auto desktop = tavro::platform::capture_desktop();
    // The bit 0x02 asks for windows in front of the reference, and 0x10 leaves out desktop
    // elements.
    const auto list = tavro::platform::copy_window_list(*desktop, 0x12, static_cast<std::uint32_t>(reference.id()));
    ASSERT_TRUE(list);
    // The reverse of the order of creation. The desktop window is dropped by the option bit, the
    // unmapped one because it is not on screen, and the reference and the window behind it because
    // they are not in front. For the last entry, root (210, 110) becomes (110, 60).
    const ListedCase expected[] = {
        {"override-redirect", 101, 1.0, {-100, -50, 10, 10}},
        {"above", 3, 1.0, {-100, -50, 10, 10}},
        {"notification", 25, 1.0, {-100, -50, 10, 10}},
        {"dock", 20, 1.0, {-100, -50, 10, 10}},
        {"normal, half transparent", 0, 0.5, {110, 60, 50, 60}},
    };
    ASSERT_EQ(list->windows().size(), std::size(expected));
    const std::int32_t own_pid = tavro::platform::own_process_id(*desktop);
    EXPECT_EQ(own_pid, getpid());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& listed = list->windows()[i];
        // These windows set no process id property, so the owner has to be found in some other
        // way.
        EXPECT_EQ(listed.owner_pid, own_pid);
        EXPECT_EQ(listed.layer, expected[i].layer);
        ASSERT_TRUE(listed.alpha);
        EXPECT_NEAR(*listed.alpha, expected[i].alpha, 1e-9);
        ASSERT_TRUE(listed.bounds);
        EXPECT_EQ(listed.bounds->x, expected[i].bounds.x);
        EXPECT_EQ(listed.bounds->y, expected[i].bounds.y);
        EXPECT_EQ(listed.bounds->width, expected[i].bounds.width);
        EXPECT_EQ(listed.bounds->height, expected[i].bounds.height);
    }

    // Without leaving out desktop elements the desktop window is listed too,
    // far behind everything; without "on screen in front", every top-level.
    const auto with_desktop =
        tavro::platform::copy_window_list(*desktop, 0x02, static_cast<std::uint32_t>(reference.id()));
    ASSERT_TRUE(with_desktop);
    // The extra entry comes first because it was the last window to be mapped: the list follows
    // the stacking, and the very low layer does not move it.
    ASSERT_EQ(with_desktop->windows().size(), std::size(expected) + 1);
    EXPECT_LT(with_desktop->windows().front().layer.value_or(0), -1000000);
    const auto everything = tavro::platform::copy_window_list(*desktop, 0, 0);
    ASSERT_TRUE(everything);
    // Counted from the root directly, so it takes in the reference, the window behind it and the
    // one never mapped.
    const std::size_t top_levels = root_children(d).size();
    EXPECT_EQ(everything->windows().size(), top_levels);

    // A window that is gone has nothing listed in front of it.
    const auto after_gone = tavro::platform::copy_window_list(*desktop, 0x12, 0x7fffffff);
    ASSERT_TRUE(after_gone);
    EXPECT_TRUE(after_gone->windows().empty());

    // The snapshot keeps the desktop of its capture; a new one sees the change.
    for (::Window window : made) XDestroyWindow(d, window);
    XSync(d, False);
    // The seven windows are destroyed by now, yet the old snapshot still lists them. Only the new
    // capture is shorter, by exactly that number.
    EXPECT_EQ(tavro::platform::copy_window_list(*desktop, 0, 0)->windows().size(), top_levels);
    EXPECT_EQ(tavro::platform::copy_window_list(*tavro::platform::capture_desktop(), 0, 0)->windows().size(),
              top_levels - made.size());
}

// Counts the X errors that reach the handler the host installed. Xlib's default handler would end
// the process instead.
int host_handler_calls = 0;
int count_host_error(Display*, XErrorEvent*) {
    ++host_handler_calls;
    return 0;
}

TEST_F(X11WindowListTest, WindowsVanishingMidQueryAreSkipped) {
    HostWindow reference(display_.get(), {200, 100, 100, 100});
    HostWindow steady(display_.get(), {220, 120, 30, 30});
    ASSERT_TRUE(reference.mapped() && steady.mapped());
    // The handler is shared by the whole process, so it is kept to be put back. Errors caused by
    // vanished windows must be dealt with inside the library and never arrive here.
    const XErrorHandler previous = XSetErrorHandler(count_host_error);
    host_handler_calls = 0;

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // The thread uses a connection of its own, so no Display is shared between the two
        // threads.
        TestDisplay churner(XOpenDisplay(nullptr));
        if (!churner) return;
        Display* c = churner.get();
        while (!stop) {
            std::vector<::Window> windows;
            for (int i = 0; i < 20; ++i) {
                // The width of 40 tells these windows from the steady one, which is 30 wide.
                windows.push_back(XCreateSimpleWindow(c, DefaultRootWindow(c), 250, 150, 40, 40, 0, 0, 0));
                XMapWindow(c, windows.back());
            }
            // Makes sure that the whole batch exists on the server before the first window is
            // taken away.
            XSync(c, False);
            // One at a time, so that the lists catch some whole and some
            // half-way through being read.
            for (::Window window : windows) {
                XDestroyWindow(c, window);
                XSync(c, False);
            }
        }
    });
    for (int i = 0; i < 100; ++i) {
        const auto desktop = tavro::platform::capture_desktop();
        const auto list = tavro::platform::copy_window_list(*desktop, 0x12, static_cast<std::uint32_t>(reference.id()));
        ASSERT_TRUE(list);
        // The steady window is always there; of the churner's, only whole ones.
        const auto& listed = list->windows();
        // Exactly one match: the steady window must be neither lost nor listed twice while its
        // neighbours disappear.
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                                [](const auto& window) { return window.bounds && window.bounds->width == 30; }),
                  1);
        // A window that vanished half-way must be left out altogether, not listed without bounds
        // or with a stray size.
        EXPECT_TRUE(std::all_of(listed.begin(), listed.end(), [](const auto& window) {
            return window.bounds && (window.bounds->width == 30 || window.bounds->width == 40);
        }));
        // At least the reference and the steady window. The churning windows belong to this same
        // process, so the number may be higher.
        EXPECT_GE(tavro::platform::application_windows(*desktop).size(), 2u);
    }
    stop = true;
    // The thread has ended before the old handler returns, so none of its errors can go to the
    // wrong one.
    churn.join();
    XSetErrorHandler(previous);
    EXPECT_EQ(host_handler_calls, 0);
}

}  // namespace
