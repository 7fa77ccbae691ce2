/*
 * Checks how a picked point is judged to lie on the host window or elsewhere, using fakes of the
 * desktop and the window server. Each test sets up the fakes' shared state, calls find_pick_origin
 * with a desktop point, and checks the answer and often the recorded calls. The application's
 * windows are searched first; only if one qualifies do the screen frames and the window list
 * decide whether something covers it. Desktop y grows upwards and server y downwards, so covering
 * bounds are written in flipped coordinates.
 */
#include "host/color_sampler/find_pick_origin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop_services.h"
#include "fake_window_list.h"

namespace {

using tavro::find_pick_origin;
using tavro::platform::DesktopRect;
using tavro::platform::ListedWindow;
using tavro::platform::ServerRect;
using tavro::platform::WindowRef;
namespace fakes = tavro::fakes;

// The two process ids must differ from each other and from 0, because a listed window without an
// owner is read as owned by 0.
constexpr std::int32_t kOwnPid = 4242;
constexpr std::int32_t kStrangerPid = 777;

// The primary screen is 1000x800, so a desktop point (x, y) is (x, 800 - y)
// in the window server's space. The host window spans desktop x 100..500 and
// y 100..400, which is server y 400..700.
const DesktopRect kPrimaryScreen{0, 0, 1000, 800};
const DesktopRect kHostFrame{100, 100, 400, 300};

// The defaults give a window that qualifies as host for the point (200, 200); a test changes only
// what it is about.
WindowRef host_window(DesktopRect frame = kHostFrame, std::uint32_t number = 7, std::string class_name = "HostWindow") {
    tavro::platform::Window window;
    window.frame = frame;
    window.number = number;
    window.class_name = std::move(class_name);
    return fakes::make_window(window);
}

// The fields are owner, layer, alpha and bounds. With a foreign owner, layer 0 and full alpha, the
// bounds alone decide whether this window covers the point.
ListedWindow stranger(ServerRect bounds) {
    return ListedWindow{kStrangerPid, 0, 1.0, bounds};
}

// Searches everything logged since the last reset, so a check that a call was not made needs a
// reset before it.
bool logged(const std::string& operation) {
    const auto log = fakes::call_log();
    return std::find(log.begin(), log.end(), operation) != log.end();
}

// The fakes keep their state between tests, so it is cleared on both sides: before, against
// leftovers, and after, so that nothing set here leaks into other tests.
class FindPickOriginTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::reset_desktop();
        fakes::reset_window_list();
        fakes::set_own_process_id(kOwnPid);
        fakes::set_screen_frames({kPrimaryScreen});
    }
    void TearDown() override {
        fakes::reset_window_list();
        fakes::reset_desktop();
    }
};

struct SearchCase {
    const char* name;
    tavro::platform::Window window;
    double x, y;
    PickOrigin expected;
};

// Starts from a window that qualifies and lets the caller spoil one property, so that a changed
// result has one cause. The lambdas passed in must not capture anything, or they would not convert
// to this function pointer.
tavro::platform::Window with(void (*change)(tavro::platform::Window&)) {
    tavro::platform::Window window;
    window.frame = kHostFrame;
    window.number = 7;
    window.class_name = "HostWindow";
    change(window);
    return window;
}

TEST_F(FindPickOriginTest, HostWindowSearchOverOneWindow) {
    // The edge rows show that the frame is half-open: x 100 and y 100 belong to it, x 500 and y
    // 400 do not. The name of the sampler's own window is matched with regard to case.
    const SearchCase cases[] = {
        {"qualifying window", with([](auto&) {}), 200, 200, PICK_HOST_WINDOW},
        {"not visible", with([](auto& w) { w.visible = false; }), 200, 200, PICK_ELSEWHERE},
        {"miniaturized", with([](auto& w) { w.miniaturized = true; }), 200, 200, PICK_ELSEWHERE},
        {"alpha 0", with([](auto& w) { w.alpha = 0; }), 200, 200, PICK_ELSEWHERE},
        {"negative alpha", with([](auto& w) { w.alpha = -0.5; }), 200, 200, PICK_ELSEWHERE},
        {"faint but not transparent", with([](auto& w) { w.alpha = 0.01; }), 200, 200, PICK_HOST_WINDOW},
        {"cursor beside the frame", with([](auto&) {}), 600, 200, PICK_ELSEWHERE},
        {"sampler's own window", with([](auto& w) { w.class_name = "NSColorSamplerPanel"; }), 200, 200,
         PICK_ELSEWHERE},
        {"sampler text in another case", with([](auto& w) { w.class_name = "colorsamplerpanel"; }), 200, 200,
         PICK_HOST_WINDOW},
        {"left edge", with([](auto&) {}), 100, 200, PICK_HOST_WINDOW},
        {"bottom edge", with([](auto&) {}), 200, 100, PICK_HOST_WINDOW},
        {"bottom-left corner", with([](auto&) {}), 100, 100, PICK_HOST_WINDOW},
        {"right edge", with([](auto&) {}), 500, 200, PICK_ELSEWHERE},
        {"top edge", with([](auto&) {}), 200, 400, PICK_ELSEWHERE},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below read logs and counts, which would otherwise carry over from the
        // previous row. The own process id need not be set again, since the empty list holds no
        // owner to compare it with.
        fakes::reset_desktop();
        fakes::reset_window_list();
        fakes::set_screen_frames({kPrimaryScreen});
        fakes::set_window_list(std::vector<ListedWindow>{});
        fakes::set_application_windows({fakes::make_window(c.window)});

        EXPECT_EQ(find_pick_origin(c.x, c.y), c.expected);
        const bool found = c.expected == PICK_HOST_WINDOW;
        // Without a host window nothing further is asked.
        EXPECT_EQ(logged("screen_frames"), found);
        // A window that qualifies leads to exactly one request for the list, and a failed search
        // to none.
        EXPECT_EQ(fakes::window_list_requests().size(), found ? 1u : 0u);
    }
}

TEST_F(FindPickOriginTest, NoApplicationWindowsIsElsewhereWithoutFurtherQueries) {
    fakes::set_window_list(std::vector<ListedWindow>{});
    EXPECT_EQ(find_pick_origin(200, 200), PICK_ELSEWHERE);
    EXPECT_FALSE(logged("screen_frames"));
    EXPECT_FALSE(logged("window_number"));
    EXPECT_TRUE(fakes::window_list_requests().empty());
}

// The windows are given front to back. The first three fail for different reasons, being hidden,
// the sampler's own, and beside the point; 4 and 5 both qualify, and the one in front must win.
TEST_F(FindPickOriginTest, FrontmostQualifyingWindowIsTheHostWindow) {
    tavro::platform::Window hidden = with([](auto& w) { w.visible = false; });
    hidden.number = 1;
    tavro::platform::Window sampler = with([](auto& w) { w.class_name = "NSColorSampler"; });
    sampler.number = 2;
    tavro::platform::Window elsewhere = with([](auto& w) { w.frame = {600, 100, 100, 100}; });
    elsewhere.number = 3;
    fakes::set_application_windows({fakes::make_window(hidden), fakes::make_window(sampler),
                                    fakes::make_window(elsewhere), host_window(kHostFrame, 4),
                                    host_window(kHostFrame, 5)});
    fakes::set_window_list(std::vector<ListedWindow>{});

    EXPECT_EQ(find_pick_origin(200, 200), PICK_HOST_WINDOW);
    const auto requests = fakes::window_list_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].options, 0x12u);
    // The list is requested relative to the chosen window, so 5 here would mean that the search
    // had gone on past the first match.
    EXPECT_EQ(requests[0].window_number, 4u);
}

// A missing list and an empty one are separate cases: both leave the window uncovered, but only
// the empty one has to be released.
struct CoverCase {
    const char* name;
    std::optional<std::vector<ListedWindow>> list;
    PickOrigin expected;
};

// The cursor is at desktop (200, 200): the scan point is (200, 600).
TEST_F(FindPickOriginTest, CoverScan) {
    // Spans x 150 to 250 and y 550 to 650, so the scan point lies in its middle. The other
    // rectangle overlaps the host window as well, but misses the point.
    const ServerRect over_point{150, 550, 100, 100};
    const ServerRect beside_point{300, 400, 200, 100};
    // Bounds are half-open like the frame: a left or top edge on the point covers it, while 150 +
    // 50 = 200 puts the right edge on the point and leaves it free. A negative size is normalized
    // first, so (250, 650) with -100 by -100 is again x 150 to 250 and y 550 to 650. The row with
    // several windows shows that a skipped one must not end the scan.
    const CoverCase cases[] = {
        {"no list from the window server", std::nullopt, PICK_HOST_WINDOW},
        {"empty list", std::vector<ListedWindow>{}, PICK_HOST_WINDOW},
        {"stranger over the point", std::vector{stranger(over_point)}, PICK_ELSEWHERE},
        {"stranger overlapping beside the point", std::vector{stranger(beside_point)}, PICK_HOST_WINDOW},
        {"stranger at another layer", std::vector{ListedWindow{kStrangerPid, 3, 1.0, over_point}},
         PICK_HOST_WINDOW},
        {"stranger at a negative layer", std::vector{ListedWindow{kStrangerPid, -1, 1.0, over_point}},
         PICK_HOST_WINDOW},
        {"transparent stranger", std::vector{ListedWindow{kStrangerPid, 0, 0.0, over_point}}, PICK_HOST_WINDOW},
        {"own process's window", std::vector{ListedWindow{kOwnPid, 0, 1.0, over_point}}, PICK_HOST_WINDOW},
        {"absent owner reads as 0, not the own pid",
         std::vector{ListedWindow{std::nullopt, 0, 1.0, over_point}}, PICK_ELSEWHERE},
        {"absent layer reads as 0", std::vector{ListedWindow{kStrangerPid, std::nullopt, 1.0, over_point}},
         PICK_ELSEWHERE},
        {"absent alpha reads as 0", std::vector{ListedWindow{kStrangerPid, 0, std::nullopt, over_point}},
         PICK_HOST_WINDOW},
        {"absent bounds", std::vector{ListedWindow{kStrangerPid, 0, 1.0, std::nullopt}}, PICK_HOST_WINDOW},
        {"skipped windows, then a cover",
         std::vector{ListedWindow{kOwnPid, 0, 1.0, over_point}, ListedWindow{kStrangerPid, 8, 1.0, over_point},
                     stranger(beside_point), stranger(over_point)},
         PICK_ELSEWHERE},
        {"bounds with the point on their top-left corner", std::vector{stranger({200, 600, 50, 50})},
         PICK_ELSEWHERE},
        {"bounds with the point on their right edge", std::vector{stranger({150, 550, 50, 100})}, PICK_HOST_WINDOW},
        {"bounds with the point on their bottom edge", std::vector{stranger({150, 550, 100, 50})},
         PICK_HOST_WINDOW},
        {"bounds of negative size", std::vector{stranger({250, 650, -100, -100})}, PICK_ELSEWHERE},
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the request, release and process id counts again from 0 for this row, which is
        // why the process id is set anew.
        fakes::reset_window_list();
        fakes::set_own_process_id(kOwnPid);
        fakes::set_window_list(c.list);
        fakes::set_application_windows({host_window()});

        EXPECT_EQ(find_pick_origin(200, 200), c.expected);
        EXPECT_EQ(fakes::window_list_requests().size(), 1u);
        // A list that was handed over is released exactly once, whether or not a cover was found.
        EXPECT_EQ(fakes::window_list_release_count(), c.list ? 1 : 0);
        // Without a list there is nothing to compare the own process id with.
        EXPECT_EQ(fakes::own_process_id_calls(), c.list ? 1 : 0);
    }
}

TEST_F(FindPickOriginTest, WithoutScreensTheScanPointIsMirroredAtZero) {
    fakes::set_screen_frames({});
    fakes::set_application_windows({host_window()});

    // With no screen the height counts as 0, so desktop y 200 becomes server y -200, inside -250
    // to -150.
    fakes::set_window_list(std::vector{stranger({150, -250, 100, 100})});
    EXPECT_EQ(find_pick_origin(200, 200), PICK_ELSEWHERE);
    // Covers y 600, where the point would be with the usual height of 800; it must have no effect
    // here.
    fakes::set_window_list(std::vector{stranger({150, 550, 100, 100})});
    EXPECT_EQ(find_pick_origin(200, 200), PICK_HOST_WINDOW);
}

TEST_F(FindPickOriginTest, OnASecondaryScreenTheFirstScreenGivesTheHeight) {
    // A taller screen to the right whose top lies 280 above the primary's.
    fakes::set_screen_frames({kPrimaryScreen, {1000, 0, 1000, 1080}});
    fakes::set_application_windows({host_window({1100, 700, 400, 300})});

    // Desktop y 900 is 100 above the primary's top: server y -100.
    fakes::set_window_list(std::vector{stranger({1150, -150, 100, 100})});
    EXPECT_EQ(find_pick_origin(1200, 900), PICK_ELSEWHERE);
    // Covers y 180, which is 1080 - 900: the result if the height came from the screen under the
    // cursor instead of the first one.
    fakes::set_window_list(std::vector{stranger({1150, 130, 100, 100})});
    EXPECT_EQ(find_pick_origin(1200, 900), PICK_HOST_WINDOW);
}

TEST_F(FindPickOriginTest, QueriesInOrderAndReleasesTheListBeforeTheHostWindow) {
    const WindowRef host = host_window();
    fakes::set_application_windows({host});
    // The baseline counts the references held by this test and the fakes, so anything above it
    // belongs to the call under test.
    const long held_elsewhere = host.use_count();

    // Both outcomes are run, because finding a cover ends the scan early and must still release
    // everything.
    for (bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "covered" : "uncovered");
        fakes::reset_window_list();
        fakes::set_own_process_id(kOwnPid);
        fakes::set_window_list(std::vector{stranger(covered ? ServerRect{150, 550, 100, 100}
                                                            : ServerRect{0, 0, 10, 10})});
        std::vector<std::string> log_at_request;
        // Copies the log at the moment the list is handed over, so that calls made later cannot
        // blur the order.
        fakes::on_window_list_copied([&] { log_at_request = fakes::call_log(); });
        // Starts at 0 so that the comparison below also fails if the release callback never runs.
        long host_refs_at_release = 0;
        fakes::on_window_list_released([&] { host_refs_at_release = host.use_count(); });

        EXPECT_EQ(find_pick_origin(200, 200), covered ? PICK_ELSEWHERE : PICK_HOST_WINDOW);

        // Guards the two reads from the end below, which would be out of bounds on a shorter log.
        // Only the last two entries matter, as other calls may come before them.
        ASSERT_GE(log_at_request.size(), 2u);
        EXPECT_EQ(log_at_request.end()[-2], "screen_frames");
        EXPECT_EQ(log_at_request.end()[-1], "window_number");
        EXPECT_EQ(fakes::own_process_id_calls(), 1);
        EXPECT_EQ(fakes::window_list_release_count(), 1);
        EXPECT_GT(host_refs_at_release, held_elsewhere);  // still held while the list goes
        EXPECT_EQ(host.use_count(), held_elsewhere);      // and let go before returning
    }
}

}  // namespace
