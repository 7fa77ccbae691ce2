// The colour pick on a Wayland session end to end: this test program is the
// host, with a GLib main loop, and loads the built library. The session is a
// headless weston whose X server, Xwayland, is all the host names; a private
// bus runs the real portal frontend, and our scripted backend plays the
// desktop's picker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pick_driver.h"
#include "portal_session.h"
#include "recording_host_callbacks.h"
#include "stress_scale.h"
#include "tavro_vision.h"
#include "weston_server.h"

namespace {

using tavro::fakes::Delivery;
using tavro::fakes::first_callback;
using tavro::fakes::first_deliveries;
using tavro::fakes::second_callback;
using tavro::fakes::second_deliveries;
using tavro::testing::run_main_loop_until;

// lcms2's built-in sRGB profile's description, the name of every portal colour.
constexpr const char* kSrgbName = "sRGB built-in";

class PortalPickE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An X client of a Wayland session: the library has to tell Xwayland
        // from a plain X server by itself.
        weston_ = std::make_unique<tavro::testing::WestonServer>();
        if (!weston_->running()) return;
        setenv("DISPLAY", weston_->x_display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_RUNTIME_DIR", weston_->runtime_dir().c_str(), 1);
        session_ = std::make_unique<tavro::testing::PortalSession>();
    }
    static void TearDownTestSuite() {
        session_.reset();
        weston_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(weston_ && weston_->running());
        ASSERT_TRUE(session_ && session_->running());
        first_deliveries.clear();
        second_deliveries.clear();
        tavro::fakes::results_inside_callback.clear();
    }

    // Runs one pick with the backend answering by `script` and returns its one delivery.
    static Delivery pick(const std::string& script) {
        session_->script(script);
        first_deliveries.clear();
        EXPECT_EQ(tavro_sample_color(&first_callback), 1);
        EXPECT_TRUE(run_main_loop_until([] { return !first_deliveries.empty(); }, std::chrono::seconds(20)));
        return first_deliveries.empty() ? Delivery{} : first_deliveries[0];
    }

    // No second call comes after the first.
    static void expect_called_once() {
        run_main_loop_until([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(first_deliveries.size(), 1u);
    }

    static std::unique_ptr<tavro::testing::WestonServer> weston_;
    static std::unique_ptr<tavro::testing::PortalSession> session_;
};

std::unique_ptr<tavro::testing::WestonServer> PortalPickE2ETest::weston_;
std::unique_ptr<tavro::testing::PortalSession> PortalPickE2ETest::session_;

void expect_no_colour(const Delivery& delivery, const std::string& name) {
    for (double component : delivery.native) EXPECT_EQ(component, 0.0);
    for (double component : delivery.srgb) EXPECT_EQ(component, 0.0);
    EXPECT_EQ(delivery.status, PICK_NONE);
    EXPECT_EQ(delivery.name, name);
}

TEST_F(PortalPickE2ETest, ThePortalsColourIsDeliveredAsSrgbUnchanged) {
    const double colours[][3] = {{0.2, 0.4, 0.6}, {1.5, -0.25, 0.5}, {0, 0, 0}};
    for (const auto& rgb : colours) {
        const std::string script =
            "colour " + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2]);
        SCOPED_TRACE(script);
        const Delivery delivery = pick(script);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(delivery.native[i], rgb[i]);
            EXPECT_DOUBLE_EQ(delivery.srgb[i], rgb[i]);
        }
        // The portal gives no position: the pick never lies on a host window.
        EXPECT_EQ(delivery.status, PICK_ELSEWHERE);
        EXPECT_EQ(delivery.name, kSrgbName);
        EXPECT_TRUE(delivery.on_main_thread);
        expect_called_once();
    }
}

TEST_F(PortalPickE2ETest, EveryOtherAnswerIsACancelUnavailableOrUnreadable) {
    struct Case {
        const char* script;
        const char* name;
    };
    const Case cases[] = {
        {"cancel", ""},                // the user cancelled
        {"other", "unavailable"},      // the interaction ended otherwise
        {"error", "unavailable"},      // the backend's call failed
        {"crash", "unavailable"},      // the backend died mid-pick
        {"nocolour", "unreadable"},
        {"badcolour", "unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Delivery delivery = pick(c.script);
        expect_no_colour(delivery, c.name);
        EXPECT_TRUE(delivery.on_main_thread);
        expect_called_once();
    }
    // A crashed backend is started anew for the next pick.
    EXPECT_EQ(pick("colour 0.5 0.5 0.5").status, PICK_ELSEWHERE);
}

TEST_F(PortalPickE2ETest, TheFrontendLeavingMidPickIsUnavailable) {
    session_->script("silent");
    const std::size_t before = session_->picks().size();
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    ASSERT_TRUE(session_->wait_for_picks(before + 1));
    EXPECT_EQ(tavro_sample_color(&second_callback), 0) << "a second pick while one is open";
    ASSERT_TRUE(session_->kill_frontend());
    ASSERT_TRUE(run_main_loop_until([] { return !first_deliveries.empty(); }));
    expect_no_colour(first_deliveries[0], "unavailable");
    expect_called_once();
    EXPECT_TRUE(second_deliveries.empty());
    // The bus starts the frontend anew for the next pick.
    EXPECT_EQ(pick("colour 0.25 0.5 0.75").name, kSrgbName);
}

TEST_F(PortalPickE2ETest, ManyPicksInARowAreEachDeliveredOnce) {
    const int picks = tavro::testing::stress_scale().light ? 20 : 200;
    session_->script("colour 0.1 0.2 0.3");
    std::vector<Delivery> all;
    for (int i = 0; i < picks; ++i) {
        first_deliveries.clear();
        ASSERT_EQ(tavro_sample_color(&first_callback), 1) << "pick " << i;
        ASSERT_TRUE(run_main_loop_until([] { return !first_deliveries.empty(); })) << "pick " << i << " lost";
        all.insert(all.end(), first_deliveries.begin(), first_deliveries.end());
    }
    tavro::testing::drain_main_loop();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(picks));
    for (const Delivery& delivery : all) EXPECT_EQ(delivery.srgb[2], 0.3);
}

TEST_F(PortalPickE2ETest, APickStartedInsideTheCallbackRuns) {
    session_->script("colour 0.3 0.2 0.1");
    ASSERT_EQ(tavro_sample_color(&tavro::fakes::restarting_callback), 1);
    ASSERT_TRUE(run_main_loop_until([] { return !second_deliveries.empty(); }));
    EXPECT_EQ(tavro::fakes::results_inside_callback, std::vector<int32_t>{1});
    EXPECT_EQ(first_deliveries.size(), 1u);
    EXPECT_EQ(second_deliveries[0].name, kSrgbName);
}

TEST_F(PortalPickE2ETest, RefusesNullCallbacksAndOtherThreads) {
    const std::size_t before = session_->picks().size();
    int32_t off_main = 0, null_off_main = 0;
    std::thread([&] {
        off_main = tavro_sample_color(&first_callback);
        null_off_main = tavro_sample_color(nullptr);
    }).join();
    EXPECT_EQ(off_main, -2);
    EXPECT_EQ(null_off_main, -1);
    EXPECT_EQ(tavro_sample_color(nullptr), -1);
    run_main_loop_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(first_deliveries.empty());
    EXPECT_EQ(session_->picks().size(), before) << "no pick reached the portal";
}

}  // namespace
