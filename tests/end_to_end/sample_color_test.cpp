// The colour pick end to end: this test program is the host, with its own
// windows and a GLib main loop, on a private Xvfb; another process maps a
// window over one of them, and XTEST plays the user.
#include <gtest/gtest.h>

#include "pick_driver.h"
#include "recording_host_callbacks.h"
#include "test_profiles.h"
#include "tavro_vision.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tavro::testing::PickDriver;
using tavro::testing::run_main_loop_until;

using tavro::fakes::Delivery;
using tavro::fakes::first_callback;
using tavro::fakes::first_deliveries;
using tavro::fakes::restarting_callback;
using tavro::fakes::results_inside_callback;
using tavro::fakes::second_callback;
using tavro::fakes::second_deliveries;

// Root coordinates of the scene (a 1280x800 screen, no window manager).
constexpr int kOwnX = 150, kOwnY = 300;            // the blue host window, uncovered
// The stranger's window covers x 350 to 449 and y 150 to 249, inside the blue window's 100 to 499
// by 100 to 399. The point (400, 200) is therefore in both, while (150, 300) is in the blue one
// alone. Moving a window in SetUpTestSuite means checking these points again.
constexpr int kCoveredX = 400, kCoveredY = 200;    // the stranger's window over it
constexpr int kDesktopX = 1000, kDesktopY = 600;   // no window
constexpr int kRedX = 800, kRedY = 200;            // the red host window

// A window of another process, alive until this object goes.
class StrangerWindow {
public:
    // Forks and runs the stranger program with a pipe on its standard input and another on its
    // standard output, then blocks until it has written one line. Any failure on the way leaves
    // ready_ false, which SetUp reports.
    StrangerWindow(int x, int y, int width, int height, const char* rgb) {
        int to_child[2];
        int from_child[2];
        // The dup2 copies made in the child don't inherit O_CLOEXEC, so the program keeps just its
        // standard streams. If it also inherited the write end of its own input pipe, closing
        // stdin_ here would never give it end of file.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            const std::string args[] = {std::to_string(x), std::to_string(y), std::to_string(width),
                                        std::to_string(height)};
            execl(TAVRO_STRANGER_WINDOW, TAVRO_STRANGER_WINDOW, args[0].c_str(), args[1].c_str(),
                  args[2].c_str(), args[3].c_str(), rgb, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process; the pipe closes with the child, so the parent reads
            // end of file instead of "ready".
            _exit(127);
        }
        // The parent gives up the child's ends. While it held from_child[1] open, the read loop
        // below could not see end of file if the child died before finishing its line.
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        std::string line;
        char c;
        while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
        close(from_child[0]);
        ready_ = line == "ready";
    }
    // Closing the pipe is the one signal the child gets to leave, so it has to come before the
    // wait; in the other order waitpid would block on a child still waiting for input.
    ~StrangerWindow() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // A copy would close the same descriptor and wait for the same process a second time.
    StrangerWindow(const StrangerWindow&) = delete;
    StrangerWindow& operator=(const StrangerWindow&) = delete;

    bool ready() const { return ready_; }

private:
    // The -1 defaults tell the destructor that there is no process to reap or pipe to close when
    // the constructor returned early.
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

// One server, one driver and one stranger's window serve all the tests here, so a test that
// changes the server or $DISPLAY has to put it back before it ends, on a failure too.
class SampleColorE2ETest : public ::testing::Test {
protected:
    // The order matters: the clients need a running server, and with no window manager the window
    // created last lies on top, so the stranger's has to follow the blue one. An early return
    // leaves the later pointers null for SetUp to find.
    static void SetUpTestSuite() {
        server_ = std::make_unique<tavro::testing::XvfbServer>();
        if (!server_->running()) return;
        driver_ = std::make_unique<PickDriver>();
        if (!driver_->connected()) return;
        driver_->map_window(100, 100, 400, 300, 0x336699);
        driver_->map_window(700, 100, 200, 200, 0xff0000);
        stranger_ = std::make_unique<StrangerWindow>(350, 150, 100, 100, "cc3300");
    }
    // Clients go before the server they are connected to.
    static void TearDownTestSuite() {
        stranger_.reset();
        driver_.reset();
        server_.reset();
    }

    void SetUp() override {
        // The pointers are tested first because the suite's setup may have stopped before creating
        // them.
        ASSERT_TRUE(server_ && server_->running());
        ASSERT_TRUE(driver_ && driver_->connected());
        ASSERT_TRUE(stranger_ && stranger_->ready());
        first_deliveries.clear();
        second_deliveries.clear();
        results_inside_callback.clear();
    }

    // Starts a pick with `callback` and clicks at the point once the grab is on.
    static void pick_at(tavro_color_callback callback, int x, int y) {
        ASSERT_EQ(tavro_sample_color(callback), 1);
        // Before the grab is on, a click would go to whatever window is under the pointer instead
        // of to the picker.
        ASSERT_TRUE(driver_->wait_for_grab());
        driver_->click_at(x, y);
    }

    // Takes the vector by reference because the callback fills it while the main loop runs in
    // here.
    static bool delivered(const std::vector<Delivery>& deliveries) {
        return run_main_loop_until([&] { return !deliveries.empty(); });
    }

    static std::unique_ptr<tavro::testing::XvfbServer> server_;
    static std::unique_ptr<PickDriver> driver_;
    static std::unique_ptr<StrangerWindow> stranger_;
};

std::unique_ptr<tavro::testing::XvfbServer> SampleColorE2ETest::server_;
std::unique_ptr<PickDriver> SampleColorE2ETest::driver_;
std::unique_ptr<StrangerWindow> SampleColorE2ETest::stranger_;

void expect_rgb_near(const double (&actual)[3], const tavro::testing::Rgb& expected, double tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// A cancel and an unavailable picker share PICK_NONE and zero components; only the name tells them
// apart, empty for the first and "unavailable" for the second.
void expect_no_colour(const Delivery& delivery, const std::string& name) {
    for (double component : delivery.native) EXPECT_EQ(component, 0.0);
    for (double component : delivery.srgb) EXPECT_EQ(component, 0.0);
    EXPECT_EQ(delivery.status, PICK_NONE);
    EXPECT_EQ(delivery.name, name);
}

TEST_F(SampleColorE2ETest, PicksTellTheColourAndWhereTheyLay) {
    struct Case {
        const char* where;
        int x, y;
        int32_t status;
    };
    const Case cases[] = {
        {"own uncovered window", kOwnX, kOwnY, PICK_HOST_WINDOW},
        {"stranger's window over an own one", kCoveredX, kCoveredY, PICK_ELSEWHERE},
        {"desktop", kDesktopX, kDesktopY, PICK_ELSEWHERE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        first_deliveries.clear();
        pick_at(&first_callback, c.x, c.y);
        ASSERT_TRUE(delivered(first_deliveries));
        const Delivery& delivery = first_deliveries[0];
        EXPECT_EQ(delivery.status, c.status);
        EXPECT_TRUE(delivery.on_main_thread);
        EXPECT_EQ(delivery.name, tavro::testing::builtin_srgb_description());
        // No profile is set on the root window here, so native and sRGB values should agree.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(delivery.native[i], delivery.srgb[i], 1e-4);
    }
    first_deliveries.clear();
    pick_at(&first_callback, kOwnX, kOwnY);
    ASSERT_TRUE(delivered(first_deliveries));
    expect_rgb_near(first_deliveries[0].native, {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0}, 1e-4);
    first_deliveries.clear();
    pick_at(&first_callback, kCoveredX, kCoveredY);
    ASSERT_TRUE(delivered(first_deliveries));
    // The stranger's cc3300, which is (0.8, 0.2, 0), and not the (0.2, 0.4, 0.6) of the host's
    // window beneath it.
    expect_rgb_near(first_deliveries[0].native, {0xcc / 255.0, 0x33 / 255.0, 0.0}, 1e-4);
}

TEST_F(SampleColorE2ETest, EscapeCancels) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    ASSERT_TRUE(driver_->wait_for_grab());
    // The pointer rests on a host window when Escape comes, so a cancel must not report that
    // window's status or colour.
    driver_->move_to(kOwnX, kOwnY);
    driver_->press_escape();
    ASSERT_TRUE(delivered(first_deliveries));
    ASSERT_EQ(first_deliveries.size(), 1u);
    expect_no_colour(first_deliveries[0], "");
    EXPECT_TRUE(first_deliveries[0].on_main_thread);
}

// Another client holding the pointer (a menu, a screen locker) keeps the
// grab from the picker: not the user's cancel, but a picker unavailable now.
TEST_F(SampleColorE2ETest, APointerHeldByAnotherClientMakesThePickUnavailable) {
    // X grabs belong to a connection, not a process, so a second connection from this same program
    // counts as another client.
    const tavro::testing::TestDisplay other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    Display* d = other.get();
    ASSERT_EQ(XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
    XSync(d, False);
    // The call still returns 1: the lost grab is reported later, through the callback.
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    const bool got = run_main_loop_until([] { return !first_deliveries.empty(); }, std::chrono::seconds(8));
    XUngrabPointer(d, CurrentTime);
    // XUngrabPointer only queues a request; XSync makes sure the server has released the pointer
    // before the next pick asks for it.
    XSync(d, False);
    ASSERT_TRUE(got);
    ASSERT_EQ(first_deliveries.size(), 1u);
    expect_no_colour(first_deliveries[0], "unavailable");
    // Released, the pointer is the picker's again.
    first_deliveries.clear();
    pick_at(&first_callback, kOwnX, kOwnY);
    ASSERT_TRUE(delivered(first_deliveries));
    EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
}

TEST_F(SampleColorE2ETest, ASecondCallWhileOpenIsRefusedAndNeverCalledBack) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    // Refused before the grab as well as after it: a pick counts as open from the call that
    // started it.
    EXPECT_EQ(tavro_sample_color(&second_callback), 0);
    ASSERT_TRUE(driver_->wait_for_grab());
    EXPECT_EQ(tavro_sample_color(&second_callback), 0);
    driver_->click_at(kOwnX, kOwnY);
    ASSERT_TRUE(delivered(first_deliveries));
    // Runs whatever is still queued, so that a late or repeated callback would show in the counts
    // below.
    tavro::testing::drain_main_loop();
    EXPECT_EQ(first_deliveries.size(), 1u);
    EXPECT_TRUE(second_deliveries.empty());
}

// The null check comes before the thread check: a null callback off the main thread gives -1, not
// -2.
TEST_F(SampleColorE2ETest, RefusesNullCallbacksAndOtherThreads) {
    int32_t null_off_main = 0;
    int32_t off_main = 0;
    std::thread([&] {
        null_off_main = tavro_sample_color(nullptr);
        off_main = tavro_sample_color(&first_callback);
    }).join();
    EXPECT_EQ(null_off_main, -1);
    EXPECT_EQ(off_main, -2);
    EXPECT_EQ(tavro_sample_color(nullptr), -1);
    // Nothing was opened: a pick starts at once.
    pick_at(&first_callback, kOwnX, kOwnY);
    ASSERT_TRUE(delivered(first_deliveries));
    EXPECT_EQ(first_deliveries.size(), 1u);
}

TEST_F(SampleColorE2ETest, TheCallbackStartsTheNextPick) {
    pick_at(&restarting_callback, kOwnX, kOwnY);
    ASSERT_TRUE(delivered(first_deliveries));
    // The 1 shows that the first pick was already over when its callback ran; an open one would
    // have made the nested call return 0.
    EXPECT_EQ(results_inside_callback, std::vector<int32_t>{1});
    ASSERT_TRUE(driver_->wait_for_grab());
    driver_->click_at(kDesktopX, kDesktopY);
    ASSERT_TRUE(delivered(second_deliveries));
    EXPECT_EQ(second_deliveries[0].status, PICK_ELSEWHERE);
    EXPECT_EQ(first_deliveries.size(), 1u);
}

// A host whose main thread never iterates GLib's default context: its pick,
// once clicked, is delivered by its next call, which then starts the next
// pick; iterating the context from its own loop delivers in turn.
TEST_F(SampleColorE2ETest, AHostThatNeverIteratesGLibGetsItsPickAtItsNextCall) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    ASSERT_TRUE(driver_->wait_for_grab());
    driver_->click_at(kOwnX, kOwnY);
    // Waits for the delivery to be queued, without running it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // g_main_context_pending only asks whether a source is ready and dispatches nothing, so the
    // callback stays queued. The deadline keeps a lost delivery from looping forever.
    while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(first_deliveries.empty());

    EXPECT_EQ(tavro_sample_color(&second_callback), 1);
    ASSERT_EQ(first_deliveries.size(), 1u);
    EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
    EXPECT_TRUE(first_deliveries[0].on_main_thread);
    EXPECT_TRUE(second_deliveries.empty());

    ASSERT_TRUE(driver_->wait_for_grab());
    driver_->press_escape();
    // The remedy the header gives: one non-blocking iteration from the host's own loop.
    for (int i = 0; i < 100 && second_deliveries.empty(); ++i) {
        // FALSE makes the iteration return at once when nothing is ready. With the 50 ms sleep,
        // 100 rounds allow about 5 s.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(second_deliveries.size(), 1u);
    expect_no_colour(second_deliveries[0], "");
    EXPECT_EQ(first_deliveries.size(), 1u);
}

TEST_F(SampleColorE2ETest, ADisplayProfileGivesNativeValuesAndItsName) {
    Display* d = driver_->display();
    const Atom icc = XInternAtom(d, "_ICC_PROFILE", False);
    const auto profile = tavro::testing::rgb_profile(tavro::testing::kP3Primaries, std::wstring(L"Tavro Test P3"));
    XChangeProperty(d, DefaultRootWindow(d), icc, XA_CARDINAL, 8, PropModeReplace, profile.data(),
                    static_cast<int>(profile.size()));
    // Waits until the server has stored the property; requests on different connections have no
    // order between them, so the pick might otherwise read the root window first.
    XSync(d, False);

    pick_at(&first_callback, kRedX, kRedY);
    const bool got = delivered(first_deliveries);
    // Removed before any assertion can return, or the profile would stay on the shared server and
    // change the names and values later tests see.
    XDeleteProperty(d, DefaultRootWindow(d), icc);
    XSync(d, False);
    ASSERT_TRUE(got);
    const Delivery& delivery = first_deliveries[0];
    EXPECT_EQ(delivery.status, PICK_HOST_WINDOW);
    EXPECT_EQ(delivery.name, "Tavro Test P3");
    expect_rgb_near(delivery.native, {1.0, 0.0, 0.0}, 1e-4);
    // Out of sRGB's gamut: unclamped, red above 1 and green below 0.
    expect_rgb_near(delivery.srgb, tavro::testing::to_srgb(tavro::testing::kP3Primaries, {1.0, 0.0, 0.0}), 2e-3);
}

TEST_F(SampleColorE2ETest, AHostLeavingWithAPickOpenExitsAtOnce) {
    char* const argv[] = {const_cast<char*>(TAVRO_EXITING_HOST), nullptr};
    pid_t host = -1;
    ASSERT_EQ(posix_spawn(&host, TAVRO_EXITING_HOST, nullptr, nullptr, argv, environ), 0);
    // A pidfd becomes readable when its process ends, which gives the wait a time limit that a
    // plain waitpid lacks.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, host, 0));
    ASSERT_GE(exited, 0);
    pollfd watched{exited, POLLIN, 0};
    const bool ended = poll(&watched, 1, 10000) == 1;
    close(exited);
    // Kills a hung host so that the waitpid below cannot block; the assertion on `ended` waits
    // until the process has been reaped.
    if (!ended) kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    ASSERT_TRUE(ended) << "the host hung at exit";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Its grab went with its connection: a pick of this host works.
    pick_at(&first_callback, kOwnX, kOwnY);
    ASSERT_TRUE(delivered(first_deliveries));
    EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
}

TEST_F(SampleColorE2ETest, WithoutAnXServerThePickEndsAsUnavailable) {
    const std::string live = server_->display_name();
    setenv("DISPLAY", tavro::testing::dead_display_name().c_str(), 1);
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    const bool got = delivered(first_deliveries);
    // Restored ahead of the assertions, since a failing one returns from the test and the
    // following tests need the live server.
    setenv("DISPLAY", live.c_str(), 1);
    ASSERT_TRUE(got);
    expect_no_colour(first_deliveries[0], "unavailable");
}

// Points $DISPLAY back at the suite's server when the test ends, also on a failure.
struct DisplayRestore {
    std::string name;
    ~DisplayRestore() { setenv("DISPLAY", name.c_str(), 1); }
};

TEST_F(SampleColorE2ETest, AServerGoingAwayMidPickEndsItAsUnavailableAndANewServerWorks) {
    // Declared before the servers below, so it is destroyed after them and has the last word on
    // $DISPLAY.
    const DisplayRestore restore{server_->display_name()};
    {
        auto doomed = std::make_unique<tavro::testing::XvfbServer>();
        ASSERT_TRUE(doomed->running());
        {
            // The inner scope closes the watcher's connection before its server goes: Xlib's
            // default handler for a lost connection ends the whole process.
            PickDriver watcher;
            ASSERT_TRUE(watcher.connected());
            ASSERT_EQ(tavro_sample_color(&first_callback), 1);
            ASSERT_TRUE(watcher.wait_for_grab());
        }
        doomed.reset();
    }
    ASSERT_TRUE(delivered(first_deliveries));
    expect_no_colour(first_deliveries[0], "unavailable");

    // Nothing of the lost server stays behind: a pick on a new one works.
    first_deliveries.clear();
    {
        tavro::testing::XvfbServer fresh;
        ASSERT_TRUE(fresh.running());
        PickDriver user;
        ASSERT_TRUE(user.connected());
        user.map_window(10, 10, 100, 100, 0x00ff00);
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        ASSERT_TRUE(user.wait_for_grab());
        user.click_at(50, 50);
        // Checked inside the scope because the pick needs `fresh` alive until it is delivered.
        ASSERT_TRUE(delivered(first_deliveries));
    }
    const Delivery& delivery = first_deliveries[0];
    EXPECT_EQ(delivery.status, PICK_HOST_WINDOW);
    expect_rgb_near(delivery.native, {0.0, 1.0, 0.0}, 1e-4);
}

}  // namespace
