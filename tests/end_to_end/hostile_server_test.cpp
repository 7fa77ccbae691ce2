// The pick never harms the host, whatever its X server does: this test
// program is the host, on a private Xvfb that the library reaches through a
// proxy able to cut or silence one of its connections at a chosen request.
// Each case ends with one callback, a living host and a next pick that works.
#include <gtest/gtest.h>

#include "child_process.h"
#include "pick_driver.h"
#include "recording_host_callbacks.h"
#include "tavro_vision.h"
#include "x11_proxy.h"
#include "xvfb_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tavro::fakes::Delivery;
using tavro::fakes::first_callback;
using tavro::fakes::first_deliveries;
using tavro::testing::Fault;
using tavro::testing::FaultAction;
using tavro::testing::PickDriver;
using tavro::testing::run_main_loop_until;
using namespace std::chrono_literals;

// Core request opcodes at which the proxy strikes.
constexpr std::uint8_t kQueryTree = 15;
constexpr std::uint8_t kInternAtom = 16;
constexpr std::uint8_t kGrabPointer = 26;
constexpr std::uint8_t kGrabKeyboard = 31;
constexpr std::uint8_t kQueryPointer = 38;
constexpr std::uint8_t kGetInputFocus = 43;
constexpr std::uint8_t kGetImage = 73;
constexpr std::uint8_t kQueryExtension = 98;

// The library's connections during one pick, in the order it opens them.
constexpr int kPickConnection = 1;     // grabs, input, the pixel and its profile
constexpr int kDesktopConnection = 2;  // the desktop's snapshot after the click: cursor, screens, windows

constexpr int kOwnX = 150, kOwnY = 300;  // on the host's blue window
// Longer than any deadline of the library, with room for a slow run.
constexpr auto kDeliveryWait = 12s;
// One reply deadline of the library (3 s) with room for a slow run, and
// below two of them.
constexpr auto kOneDeadlineAndSome = 5500ms;

class HostileServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<tavro::testing::XvfbServer>();
        if (!server_->running()) return;
        driver_ = std::make_unique<PickDriver>();
        if (!driver_->connected()) return;
        driver_->map_window(100, 100, 400, 300, 0x336699);
        proxy_ = std::make_unique<tavro::testing::X11Proxy>(server_->display_number());
    }
    static void TearDownTestSuite() {
        proxy_.reset();
        driver_.reset();
        server_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(server_ && server_->running());
        ASSERT_TRUE(driver_ && driver_->connected());
        ASSERT_TRUE(proxy_ && proxy_->listening());
        // The host's own connection stays direct; the library's go through the proxy.
        setenv("DISPLAY", proxy_->display_name().c_str(), 1);
        first_deliveries.clear();
    }
    void TearDown() override { setenv("DISPLAY", server_->display_name().c_str(), 1); }

    // Waits for the delivery, then a while longer for a second one that must not come.
    static bool delivered_once() {
        if (!run_main_loop_until([] { return !first_deliveries.empty(); }, kDeliveryWait)) return false;
        run_main_loop_until([] { return false; }, 300ms);
        EXPECT_EQ(first_deliveries.size(), 1u) << "the callback ran more than once";
        return true;
    }

    // A whole pick on the host's window, which must work as if nothing had happened.
    static void expect_next_pick_works() {
        first_deliveries.clear();
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        ASSERT_TRUE(driver_->wait_for_grab());
        driver_->click_at(kOwnX, kOwnY);
        ASSERT_TRUE(delivered_once());
        EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
        EXPECT_NEAR(first_deliveries[0].native[2], 0x99 / 255.0, 1e-4);
    }

    static std::unique_ptr<tavro::testing::XvfbServer> server_;
    static std::unique_ptr<PickDriver> driver_;
    static std::unique_ptr<tavro::testing::X11Proxy> proxy_;
};

std::unique_ptr<tavro::testing::XvfbServer> HostileServerTest::server_;
std::unique_ptr<PickDriver> HostileServerTest::driver_;
std::unique_ptr<tavro::testing::X11Proxy> HostileServerTest::proxy_;

enum class Outcome { unavailable, unreadable, colour_elsewhere };

struct FaultCase {
    const char* where;
    Fault fault;
    bool grab_is_reached;  // whether the grab is in place, so that the user can click
    bool click;
    Outcome outcome;
};

TEST_F(HostileServerTest, EachConnectionCutOrSilencedEndsThePickOnce) {
    const FaultCase cases[] = {
        {"cut at the pointer grab", {kPickConnection, kGrabPointer, FaultAction::cut}, false, false, Outcome::unavailable},
        {"silent at the keyboard grab", {kPickConnection, kGrabKeyboard, FaultAction::stall}, false, false,
         Outcome::unavailable},
        {"silent while the user has not clicked yet", {kPickConnection, kGetInputFocus, FaultAction::stall}, true,
         false, Outcome::unavailable},
        {"cut at the pixel read after the click", {kPickConnection, kGetImage, FaultAction::cut}, true, true,
         Outcome::unreadable},
        {"silent at the pixel read", {kPickConnection, kGetImage, FaultAction::stall}, true, true,
         Outcome::unreadable},
        {"cut at the profile's look-up", {kPickConnection, kInternAtom, FaultAction::cut}, true, true,
         Outcome::unreadable},
        // A desktop that cannot be read whole has no host window to pick on.
        {"cut at the cursor after the click", {kDesktopConnection, kQueryPointer, FaultAction::cut}, true, true,
         Outcome::colour_elsewhere},
        {"cut at the window tree after the click", {kDesktopConnection, kQueryTree, FaultAction::cut}, true, true,
         Outcome::colour_elsewhere},
        {"silent at the window tree after the click", {kDesktopConnection, kQueryTree, FaultAction::stall}, true,
         true, Outcome::colour_elsewhere},
        // The server stops between two of the snapshot's questions: the
        // pick's thread waits out one deadline, not one for each question.
        {"the server stopping during the snapshot", {kDesktopConnection, kQueryExtension, FaultAction::silence},
         true, true, Outcome::colour_elsewhere},
    };
    // The process's first pick also chooses the desktop backend, on a
    // connection of its own; made now, it leaves the connections of each
    // pick below numbered as above.
    ASSERT_NO_FATAL_FAILURE(expect_next_pick_works());
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.where);
        first_deliveries.clear();
        proxy_->set_fault(c.fault);
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        if (c.grab_is_reached) {
            ASSERT_TRUE(driver_->wait_for_grab());
        }
        if (c.click) driver_->click_at(kOwnX, kOwnY);
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(run_main_loop_until([] { return !first_deliveries.empty(); }, kDeliveryWait));
        // However the server fails after the click, the host waits about one deadline at most.
        if (c.click) {
            EXPECT_LT(std::chrono::steady_clock::now() - clicked, kOneDeadlineAndSome);
        }
        ASSERT_TRUE(delivered_once());
        EXPECT_TRUE(proxy_->fault_triggered());
        const Delivery& delivery = first_deliveries[0];
        EXPECT_TRUE(delivery.on_main_thread);
        switch (c.outcome) {
            case Outcome::unavailable:
            case Outcome::unreadable:
                EXPECT_EQ(delivery.status, PICK_NONE);
                EXPECT_EQ(delivery.name, c.outcome == Outcome::unavailable ? "unavailable" : "unreadable");
                EXPECT_EQ(delivery.native[2], 0.0);
                break;
            case Outcome::colour_elsewhere:
                EXPECT_EQ(delivery.status, PICK_ELSEWHERE);
                EXPECT_NEAR(delivery.native[2], 0x99 / 255.0, 1e-4);
                break;
        }
        proxy_->set_fault({});
        ASSERT_NO_FATAL_FAILURE(expect_next_pick_works());
    }
}

TEST_F(HostileServerTest, ADisplayThatNeverAnswersEndsThePickAsUnavailable) {
    {
        const tavro::testing::SilentDisplay silent;
        ASSERT_TRUE(silent.listening());
        setenv("DISPLAY", silent.display_name().c_str(), 1);
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        ASSERT_TRUE(delivered_once());
        EXPECT_EQ(first_deliveries[0].status, PICK_NONE);
        EXPECT_EQ(first_deliveries[0].name, "unavailable");
    }
    setenv("DISPLAY", server_->display_name().c_str(), 1);
    expect_next_pick_works();
}

// A desktop that accepts and never answers: the call returns at once, the
// probes and the pick run on the library's own threads, and the pick ends
// as unavailable within the deadlines, also in a child forked after a pick,
// after a face-focus call or after loading only, whose deadlines are its own,
// and in one forked while its parent's picker was up.
TEST_F(HostileServerTest, AHungDesktopNeitherHoldsTheCallNorKeepsThePickOpen) {
    const tavro::testing::SilentDisplay silent;
    ASSERT_TRUE(silent.listening());
    const std::string silent_bus = "unix:path=/tmp/.X11-unix/X" + silent.display_name().substr(1);
    const std::string photo = std::string(TAVRO_SAMPLES_DIR) + "/astronaut.png";
    struct Case {
        const char* mode;
        const char* kind;
    };
    std::vector<Case> cases = {
        {"first", "x11"},           {"first", "bus"},            {"fork-after-load", "x11"},
        {"fork-after-pick", "x11"}, {"fork-after-focus", "x11"}, {"fork-during-pick", "x11"},
    };
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's own bookkeeping fails in a child forked after threads
    // of the parent's (the face search's, or a pick's that has just ended or
    // still holds the pointer): the child's first thread may get an id the
    // runtime still counts as used ("dup thread with used id"). The plain and
    // AddressSanitizer runs cover these cases; the fork before any thread stays.
    std::erase_if(cases, [](const Case& c) {
        const std::string mode = c.mode;
        return mode == "fork-after-focus" || mode == "fork-after-pick" || mode == "fork-during-pick";
    });
#endif
    // ThreadSanitizer ends a child forked from threads once it starts one of
    // its own, unless told that the program means it.
    const char* sanitizer_options = std::getenv("TSAN_OPTIONS");
    const std::string tsan_options =
        "TSAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") + ":die_after_fork=0";
    std::vector<std::unique_ptr<tavro::testing::ChildProcess>> hosts;
    std::vector<std::optional<std::string>> lines(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string address = std::string(c.kind) == "x11" ? silent.display_name() : silent_bus;
        hosts.push_back(std::make_unique<tavro::testing::ChildProcess>(
            std::vector<std::string>{TAVRO_HUNG_DESKTOP_HOST, c.mode, c.kind, address, photo},
            std::vector<std::string>{"DISPLAY=" + server_->display_name(), tsan_options}, true));
        // The hosts that pick on the suite's server take its pointer in turn.
        const std::string mode = c.mode;
        if (mode == "fork-after-pick" || mode == "fork-during-pick") lines[i] = hosts[i]->read_line(30s);
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].mode) + " " + cases[i].kind);
        // The face-focus call of a fresh process builds its models first.
        const std::optional<std::string> line = lines[i] ? lines[i] : hosts[i]->read_line(60s);
        ASSERT_TRUE(line) << "no report";
        std::printf("%s %s: %s\n", cases[i].mode, cases[i].kind, line->c_str());
        std::istringstream words(*line);
        std::string returned, in, unit, name, after;
        int result = 0;
        long long call_us = 0, end_ms = 0;
        words >> returned >> result >> in >> call_us >> unit >> name >> after >> end_ms;
        EXPECT_EQ(result, 1);
        // Far below the probes' and the connection's deadline of 3 s.
        EXPECT_LT(call_us, 500000);
        EXPECT_EQ(name, "unavailable");
        EXPECT_LT(end_ms, std::chrono::duration_cast<std::chrono::milliseconds>(2 * kOneDeadlineAndSome).count());
        const std::optional<int> status = hosts[i]->wait_for_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

// A host may run with stderr closed. The pick's socket must not take
// descriptor 2, or a diagnostic line of tavro_face_focus written meanwhile
// would land in the X connection.
TEST_F(HostileServerTest, WithStderrClosedThePickKeepsOffDescriptorTwo) {
    setenv("DISPLAY", server_->display_name().c_str(), 1);
    const std::string damaged = ::testing::TempDir() + "/tavro-damaged.png";
    {
        std::ifstream in(std::string(TAVRO_SAMPLES_DIR) + "/astronaut.png", std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(png.size(), 1000u);
        for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
        std::ofstream(damaged, std::ios::binary) << png;
    }
    // The first face-focus call of a process builds the detector's models,
    // which under valgrind takes minutes and would starve the open pick of
    // its reply deadlines; made now, it holds nothing up.
    double warm_x = 0, warm_y = 0;
    ASSERT_EQ(tavro_face_focus(damaged.c_str(), &warm_x, &warm_y), -2);
    std::fflush(stderr);
    const int saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved_stderr, 0);
    close(STDERR_FILENO);

    const int32_t started = tavro_sample_color(&first_callback);
    const bool grabbed = started == 1 && driver_->wait_for_grab();
    const bool stderr_free_while_open = fcntl(STDERR_FILENO, F_GETFD) == -1;
    int32_t focus = 0;
    std::thread diagnostic([&] {
        double x = 0, y = 0;
        focus = tavro_face_focus(damaged.c_str(), &x, &y);
    });
    diagnostic.join();
    if (grabbed) driver_->click_at(kOwnX, kOwnY);
    const bool got = grabbed && delivered_once();

    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    unlink(damaged.c_str());
    ASSERT_EQ(started, 1);
    ASSERT_TRUE(grabbed);
    EXPECT_TRUE(stderr_free_while_open);
    EXPECT_EQ(focus, -2);
    ASSERT_TRUE(got);
    EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
    EXPECT_NEAR(first_deliveries[0].native[2], 0x99 / 255.0, 1e-4);
}

}  // namespace
