/*
 * Drives tavro_sample_color through a whole pick on fake desktop services and a fake main queue. A
 * call returns 1 when it starts a pick, 0 while another is open, and a negative code when it is
 * refused. A test then plays the user by running the last shown handler, which captures the
 * desktop and queues a delivery, and runs the queue so that the callback records the result. The
 * library keeps one open pick across calls, and the fakes and delivery lists are shared too, so
 * the fixture clears them before each test and closes any leftover pick after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop_services.h"
#include "fake_forked_child.h"
#include "fake_main_queue.h"
#include "fake_window_list.h"
#include "recording_host_callbacks.h"
#include "tavro_vision.h"

namespace {

using tavro::platform::ColorRef;
using tavro::platform::FakeColorForm;
using tavro::platform::kColorSpaceModelRgb;

using tavro::fakes::Delivery;
using tavro::fakes::first_callback;
using tavro::fakes::first_deliveries;
using tavro::fakes::restarting_callback;
using tavro::fakes::results_inside_callback;
using tavro::fakes::second_callback;
using tavro::fakes::second_deliveries;

// A display-P3 pixel: its own components differ from its sRGB ones.
ColorRef p3_color() {
    const auto p3 = tavro::fakes::make_color_space(kColorSpaceModelRgb, "Display P3");
    const auto srgb = tavro::fakes::make_color_space(kColorSpaceModelRgb, "sRGB IEC61966-2.1");
    tavro::platform::Color color;
    color.space = p3;
    color.components = {1.0, 0.0, 0.0};
    color.component_form = FakeColorForm{p3, {1.0, 0.0, 0.0}};
    // Values below 0 and above 1 are kept on purpose of the check: deliveries are compared with
    // exactly 1.093, -0.543 and -0.254, so clamping on the way would show.
    color.srgb_form = FakeColorForm{srgb, {1.093, -0.543, -0.254}};
    return tavro::fakes::make_color(color);
}

// Has an RGB component form but no sRGB conversion.
ColorRef unconvertible_color() {
    const auto p3 = tavro::fakes::make_color_space(kColorSpaceModelRgb, "Display P3");
    tavro::platform::Color color;
    color.space = p3;
    color.components = {0.5, 0.5, 0.5};
    // The missing srgb_form is what makes the readout fail, and the pick then ends as "unreadable"
    // although these components are usable.
    color.component_form = FakeColorForm{p3, {0.5, 0.5, 0.5}};
    return tavro::fakes::make_color(color);
}

bool logged(const std::string& operation) {
    const auto log = tavro::fakes::call_log();
    return std::find(log.begin(), log.end(), operation) != log.end();
}

// Where an operation first shows in the call log; the log's size when absent.
std::size_t first_logged(const std::string& operation) {
    const auto log = tavro::fakes::call_log();
    // An absent operation gets an index past every logged one, so a caller tests for presence by
    // comparing the result with the log's size.
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), operation) - log.begin());
}

// Stands for anything thrown that is not a std::exception.
struct NotAnException {};

// Pairs a label for the failure trace with a function that throws when called.
struct Thrown {
    const char* name;
    std::function<void()> thrower;
};

// The second entry is not caught by a catch of std::exception, so the tests that loop over both
// also need a catch-all in the library to pass.
const Thrown kThrown[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }},
    {"not a std::exception", [] { throw NotAnException(); }},
};

// Records like first_callback, then throws what the test picked.
std::function<void()> callback_thrower;
// The callback is a plain function without a context argument, so the thrower reaches it through
// the global above, which a test must set first. Recording comes before the throw, so the number
// of deliveries still counts every call.
void throwing_callback(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                       const char* name) {
    first_callback(nr, ng, nb, sr, sg, sb, status, name);
    callback_thrower();
}

// A pick without a colour has the same zeros and PICK_NONE whatever its cause; the name is the one
// field that tells the causes apart.
void expect_no_colour(const Delivery& delivery, const std::string& name) {
    for (double component : delivery.native) EXPECT_EQ(component, 0.0);
    for (double component : delivery.srgb) EXPECT_EQ(component, 0.0);
    EXPECT_EQ(delivery.status, PICK_NONE);
    EXPECT_EQ(delivery.name, name);
}

// Gives each test a clean set of fakes with one host window, and proves afterwards that no pick is
// left open.
class SampleColorTest : public ::testing::Test {
protected:
    void SetUp() override {
        tavro::fakes::reset_desktop();
        tavro::fakes::reset_main_queue();
        tavro::fakes::reset_window_list();
        first_deliveries.clear();
        second_deliveries.clear();
        results_inside_callback.clear();
        // One host window at 100..500 x 100..400 on a 1280x800 primary screen.
        tavro::platform::Window window;
        // Points count y upwards from the bottom of the screen. The tests' cursor at (150, 200)
        // therefore falls inside this frame, and (900, 700) falls outside it but still on the
        // screen.
        window.frame = {100, 100, 400, 300};
        window.class_name = "HostWindow";
        window.number = 7;
        tavro::fakes::set_application_windows({tavro::fakes::make_window(window)});
        tavro::fakes::set_screen_frames({{0, 0, 1280, 800}});
    }

    // Whatever a test left open is cancelled and delivered, so that the
    // library's one open pick never leaks into the next test.
    void TearDown() override {
        // Injected failures go first; one left armed would break the cleanup pick below.
        tavro::fakes::make_operation_throw("", nullptr);
        tavro::fakes::make_queueing_throw(nullptr);
        // Some tests leave this false, and the call below would then be refused with -2 and cancel
        // nothing.
        tavro::fakes::set_is_main_thread(true);
        tavro::fakes::run_queued_tasks();
        // Both outcomes need the same cancel: 0 means that the test's own pick is still open, 1
        // that this call has just opened one. The last shown handler belongs to the open pick in
        // either case.
        if (tavro_sample_color(&second_callback) >= 0) {
            tavro::fakes::last_shown_handler()(nullptr);
            tavro::fakes::run_queued_tasks();
        }
        // A result of 1 shows that the slot was free. This check opens a pick itself, so it has to
        // be cancelled and delivered as well.
        ASSERT_EQ(tavro_sample_color(&second_callback), 1) << "a pick stayed open";
        tavro::fakes::last_shown_handler()(nullptr);
        tavro::fakes::run_queued_tasks();
    }

    // Plays the user's click, or a cancel when the colour is null, on the most recently shown
    // sampler. It only reaches the handler; the callback waits for the queue to run.
    static void pick(ColorRef color) { tavro::fakes::last_shown_handler()(std::move(color)); }
};

TEST_F(SampleColorTest, RefusesNullCallbackBeforeCheckingTheThread) {
    EXPECT_EQ(tavro_sample_color(nullptr), -1);
    int32_t off_main = 0;
    // The null callback wins over the wrong thread, so this gives -1 and not -2. The join makes
    // the thread's write to off_main visible before it is read.
    std::thread([&] { off_main = tavro_sample_color(nullptr); }).join();
    EXPECT_EQ(off_main, -1);
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 0);
}

TEST_F(SampleColorTest, RefusesCallsOffTheMainThreadWithoutCreatingASampler) {
    int32_t off_main = 0;
    std::thread([&] { off_main = tavro_sample_color(&first_callback); }).join();
    EXPECT_EQ(off_main, -2);
    // The same refusal again, this time from the test's own thread with the fake reporting it as
    // not the main one.
    tavro::fakes::set_is_main_thread(false);
    EXPECT_EQ(tavro_sample_color(&first_callback), -2);
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 0);
    EXPECT_EQ(tavro::fakes::show_sampler_count(), 0);
}

TEST_F(SampleColorTest, DeliversAReadColourWithItsOriginOnceInALaterTurn) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 1);
    EXPECT_EQ(tavro::fakes::show_sampler_count(), 1);
    EXPECT_TRUE(first_deliveries.empty());

    tavro::fakes::set_cursor_position({150, 200});
    pick(p3_color());
    // The handler, here on the main thread, only queues the delivery.
    EXPECT_TRUE(first_deliveries.empty());
    // One queued task is all the click leaves behind: neither the conversion nor the origin search
    // has run yet.
    EXPECT_EQ(tavro::fakes::queued_task_count(), 1u);
    EXPECT_FALSE(logged("color_in_srgb"));
    EXPECT_FALSE(logged("application_windows"));

    EXPECT_EQ(tavro::fakes::run_queued_tasks(), 1u);
    ASSERT_EQ(first_deliveries.size(), 1u);
    const Delivery& delivery = first_deliveries[0];
    EXPECT_EQ(delivery.native[0], 1.0);
    EXPECT_EQ(delivery.native[1], 0.0);
    EXPECT_EQ(delivery.native[2], 0.0);
    EXPECT_EQ(delivery.srgb[0], 1.093);
    EXPECT_EQ(delivery.srgb[1], -0.543);
    EXPECT_EQ(delivery.srgb[2], -0.254);
    EXPECT_EQ(delivery.status, PICK_HOST_WINDOW);
    EXPECT_EQ(delivery.name, "Display P3");
    // An empty queue here shows that the delivery did not queue itself or another one again.
    EXPECT_EQ(tavro::fakes::run_queued_tasks(), 0u);
}

TEST_F(SampleColorTest, JudgesTheOriginWhereTheCursorWasWhenTheHandlerRan) {
    struct Case {
        tavro::platform::DesktopPoint at_handler;
        tavro::platform::DesktopPoint at_delivery;
        int32_t status;
    };
    // The two rows swap the same two positions, so an origin judged at delivery time would come
    // out wrong in both.
    const Case cases[] = {
        {{150, 200}, {900, 700}, PICK_HOST_WINDOW},
        {{900, 700}, {150, 200}, PICK_ELSEWHERE},
    };
    for (const Case& c : cases) {
        // Each round starts from an empty list, so the size check below counts this round's
        // delivery alone.
        first_deliveries.clear();
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        tavro::fakes::set_cursor_position(c.at_handler);
        pick(p3_color());
        tavro::fakes::set_cursor_position(c.at_delivery);
        tavro::fakes::run_queued_tasks();
        ASSERT_EQ(first_deliveries.size(), 1u);
        EXPECT_EQ(first_deliveries[0].status, c.status) << "handler at " << c.at_handler.x;
    }
}

// The handler captures the desktop once; the delivery judges the origin on
// that capture alone, whatever the windows do in between, and asks the
// desktop nothing of its own.
TEST_F(SampleColorTest, JudgesTheOriginOnTheDesktopAsTheHandlerSawIt) {
    using tavro::platform::ListedWindow;
    using tavro::platform::WindowRef;
    tavro::platform::Window window;
    window.frame = {100, 100, 400, 300};
    window.class_name = "HostWindow";
    window.number = 7;
    const std::vector<WindowRef> host_windows{tavro::fakes::make_window(window)};
    // Over the cursor at (150, 200), which is (150, 600) from the screen's top.
    const std::vector<ListedWindow> cover{ListedWindow{777, 0, 1.0, tavro::platform::ServerRect{100, 550, 100, 100}}};
    struct Scene {
        std::vector<WindowRef> windows;
        std::vector<ListedWindow> in_front;
    };
    // Each row changes the desktop between click and delivery in a way that would flip the answer
    // if the delivery looked again. In the first, the host window is free at the click and covered
    // later, and the status must stay PICK_HOST_WINDOW.
    const struct {
        const char* name;
        Scene at_handler;
        Scene at_delivery;
        int32_t status;
    } cases[] = {
        {"covered after the click", {host_windows, {}}, {host_windows, cover}, PICK_HOST_WINDOW},
        {"uncovered after the click", {host_windows, cover}, {host_windows, {}}, PICK_ELSEWHERE},
        {"host window gone after the click", {host_windows, {}}, {{}, {}}, PICK_HOST_WINDOW},
        {"host window come after the click", {{}, {}}, {host_windows, {}}, PICK_ELSEWHERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The resets also undo the fixture's window and screen, so the scene is built anew for
        // each row. The count of one capture further down relies on the log starting empty as
        // well.
        tavro::fakes::reset_desktop();
        tavro::fakes::reset_window_list();
        tavro::fakes::set_own_process_id(4242);
        tavro::fakes::set_screen_frames({{0, 0, 1280, 800}});
        first_deliveries.clear();
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        tavro::fakes::set_cursor_position({150, 200});
        tavro::fakes::set_application_windows(c.at_handler.windows);
        tavro::fakes::set_window_list(c.at_handler.in_front);
        pick(p3_color());
        EXPECT_LT(first_logged("capture_desktop"), tavro::fakes::call_log().size());
        tavro::fakes::set_application_windows(c.at_delivery.windows);
        tavro::fakes::set_window_list(c.at_delivery.in_front);
        // Marks where the handler's part of the log ends, so that the last check looks only at
        // what the delivery adds.
        const std::size_t logged_by_handler = tavro::fakes::call_log().size();
        tavro::fakes::run_queued_tasks();
        ASSERT_EQ(first_deliveries.size(), 1u);
        EXPECT_EQ(first_deliveries[0].status, c.status);
        const auto log = tavro::fakes::call_log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "capture_desktop"), 1);
        EXPECT_EQ(std::count(log.begin() + logged_by_handler, log.end(), "cursor_position"), 0);
    }
}

// Capturing fails only when memory runs out: the pick then has no origin to
// tell, and ends once as unavailable.
TEST_F(SampleColorTest, ADesktopThatCannotBeCapturedEndsThePickAsUnavailable) {
    for (const Thrown& thrown : kThrown) {
        SCOPED_TRACE(thrown.name);
        first_deliveries.clear();
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        // Armed only after the pick has started and disarmed before the queue runs, so the
        // handler's capture is the one step that can fail.
        tavro::fakes::make_operation_throw("capture_desktop", thrown.thrower);
        pick(p3_color());
        tavro::fakes::make_operation_throw("", nullptr);
        EXPECT_EQ(tavro::fakes::run_queued_tasks(), 1u);
        ASSERT_EQ(first_deliveries.size(), 1u);
        expect_no_colour(first_deliveries[0], "unavailable");
    }
}

TEST_F(SampleColorTest, OnePickAtATimeUntilItsDeliveryBegins) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    // The refusal leaves no trace: no second sampler is created or shown, and the second callback
    // is not called later.
    EXPECT_EQ(tavro_sample_color(&second_callback), 0);
    pick(p3_color());
    // Clicked, delivery still queued: the pick is still open.
    EXPECT_EQ(tavro_sample_color(&second_callback), 0);
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 1);
    EXPECT_EQ(tavro::fakes::show_sampler_count(), 1);

    tavro::fakes::run_queued_tasks();
    EXPECT_EQ(first_deliveries.size(), 1u);
    EXPECT_TRUE(second_deliveries.empty());
    EXPECT_EQ(tavro::fakes::run_queued_tasks(), 0u);
    EXPECT_EQ(first_deliveries.size(), 1u);
}

TEST_F(SampleColorTest, APickWhoseHandlerNeverRunsStaysOpen) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    // Running the queue must not time the pick out; only its handler can end it.
    for (int i = 0; i < 3; ++i) {
        tavro::fakes::run_queued_tasks();
        EXPECT_EQ(tavro_sample_color(&second_callback), 0);
    }
    EXPECT_TRUE(first_deliveries.empty());
}

// A host that never serves the main queue: a pick still on screen stays the
// one open pick, but a finished one is delivered by the next call, once, on
// the main thread, before that call starts its own pick.
TEST_F(SampleColorTest, ThePickOfAHostThatNeverServesTheQueueIsDeliveredByItsNextCall) {
    tavro::fakes::set_main_queue_unserved();
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    EXPECT_EQ(tavro_sample_color(&second_callback), 0) << "not picked yet";
    tavro::fakes::set_cursor_position({150, 200});
    pick(p3_color());
    EXPECT_TRUE(first_deliveries.empty());

    // This single call does two things in order: it delivers the finished first pick, then starts
    // its own, hence the result 1 and two samplers in total.
    EXPECT_EQ(tavro_sample_color(&second_callback), 1);
    ASSERT_EQ(first_deliveries.size(), 1u);
    EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
    EXPECT_EQ(first_deliveries[0].name, "Display P3");
    EXPECT_TRUE(first_deliveries[0].on_main_thread);
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 2);
    // Nothing may stay queued for the first pick, or a later run would deliver it a second time.
    EXPECT_EQ(tavro::fakes::queued_task_count(), 0u);
    EXPECT_TRUE(second_deliveries.empty());

    pick(nullptr);
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(second_deliveries.size(), 1u);
    EXPECT_EQ(first_deliveries.size(), 1u);
}

// The late delivery's callback may itself start the next pick: that one is
// the open pick then, and the call that delivered it is refused.
TEST_F(SampleColorTest, ALateDeliveryWhoseCallbackStartsAPickRefusesTheCallThatRanIt) {
    tavro::fakes::set_main_queue_unserved();
    ASSERT_EQ(tavro_sample_color(&restarting_callback), 1);
    pick(p3_color());
    // The outer call delivers the first pick, whose callback starts another and gets 1. The outer
    // call then finds that one open and returns 0, so two samplers exist and not three.
    EXPECT_EQ(tavro_sample_color(&second_callback), 0);
    ASSERT_EQ(first_deliveries.size(), 1u);
    EXPECT_EQ(results_inside_callback, std::vector<int32_t>{1});
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 2);
    // Ends the pick started inside the callback, which reports to the second list.
    pick(nullptr);
    tavro::fakes::run_queued_tasks();
    EXPECT_EQ(second_deliveries.size(), 1u);
}

// A child forked while a pick is open has no thread to end it: the pick is
// the parent's, and the child's next call starts one of its own.
TEST_F(SampleColorTest, AChildForkedWhileAPickIsOpenStartsItsOwn) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    tavro::fakes::play_forked_child();
    // Without the fork this call would return 0, as the first pick was neither picked nor
    // cancelled.
    EXPECT_EQ(tavro_sample_color(&second_callback), 1);
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 2);
    pick(nullptr);
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(second_deliveries.size(), 1u);
    // The parent's callback must not run in the child, not even when the child's own pick is
    // delivered.
    EXPECT_TRUE(first_deliveries.empty());
}

TEST_F(SampleColorTest, TheCallbackMayStartANewPick) {
    ASSERT_EQ(tavro_sample_color(&restarting_callback), 1);
    pick(p3_color());
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(first_deliveries.size(), 1u);
    // The inner call gets 1 and not 0, because the pick is already closed by the time its callback
    // runs.
    EXPECT_EQ(results_inside_callback, std::vector<int32_t>{1});
    EXPECT_EQ(tavro::fakes::created_sampler_count(), 2);
    EXPECT_EQ(tavro::fakes::last_shown_sampler_number(), 2);

    pick(nullptr);
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(second_deliveries.size(), 1u);
    expect_no_colour(second_deliveries[0], "");
    EXPECT_EQ(first_deliveries.size(), 1u);
}

// The user's cancel and a pick that was not available are told apart by the
// name alone; neither captures the desktop nor reads a colour.
TEST_F(SampleColorTest, APickWithoutAColourDeliversZerosAndItsMarkerWithoutReadingAnything) {
    const struct {
        tavro::platform::Selection selection;
        const char* name;
    } cases[] = {
        {nullptr, ""},
        {tavro::platform::Selection::unavailable(), "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavro::fakes::reset_desktop();
        first_deliveries.clear();
        ASSERT_EQ(tavro_sample_color(&first_callback), 1);
        tavro::fakes::set_cursor_position({150, 200});
        // Calls the handler directly because pick() takes only a colour, and a Selection can also
        // say that no sampler was available.
        tavro::fakes::last_shown_handler()(c.selection);
        tavro::fakes::run_queued_tasks();
        ASSERT_EQ(first_deliveries.size(), 1u);
        expect_no_colour(first_deliveries[0], c.name);
        // With no colour there is no origin to judge, so the handler must skip the capture
        // altogether.
        EXPECT_FALSE(logged("capture_desktop"));
        EXPECT_FALSE(logged("cursor_position"));
        EXPECT_FALSE(logged("color_in_srgb"));
        EXPECT_FALSE(logged("color_in_component_form"));
        EXPECT_FALSE(logged("application_windows"));
    }
}

TEST_F(SampleColorTest, AnUnreadableColourDeliversZerosAndItsMarkerWithoutAnOrigin) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    tavro::fakes::set_cursor_position({150, 200});
    pick(unconvertible_color());
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(first_deliveries.size(), 1u);
    expect_no_colour(first_deliveries[0], "unreadable");
    EXPECT_TRUE(logged("color_in_srgb"));
    // The colour is read before the origin is searched, so a failed readout ends the delivery
    // without looking at windows or screens.
    EXPECT_FALSE(logged("application_windows"));
    EXPECT_FALSE(logged("screen_frames"));
}

TEST_F(SampleColorTest, AHandlerOnAnotherThreadQueuesForTheMainThread) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    tavro::fakes::set_cursor_position({150, 200});
    // The handler is copied out here, so the other thread runs only the handler itself.
    const auto handler = tavro::fakes::last_shown_handler();
    std::thread([&] { handler(p3_color()); }).join();
    EXPECT_TRUE(first_deliveries.empty());
    // Moved outside the host window before the delivery; PICK_HOST_WINDOW below shows that the
    // position was taken on the handler's thread.
    tavro::fakes::set_cursor_position({900, 700});
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(first_deliveries.size(), 1u);
    EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
}

TEST_F(SampleColorTest, OffTheMainThreadIsRefusedAlsoWhileAPickIsOpen) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    tavro::fakes::set_is_main_thread(false);
    // The thread check comes before the check for an open pick, so the answer is -2 rather than 0,
    // and the open pick goes on undisturbed.
    EXPECT_EQ(tavro_sample_color(&second_callback), -2);
    tavro::fakes::set_is_main_thread(true);
    pick(nullptr);
    tavro::fakes::run_queued_tasks();
    EXPECT_EQ(first_deliveries.size(), 1u);
    EXPECT_TRUE(second_deliveries.empty());
}

// The pick is closed before anything of the delivery runs, so a readout or an
// origin search that fails or calls back into the host finds no open pick.
TEST_F(SampleColorTest, ThePickIsClosedBeforeTheReadoutAndTheOriginSearch) {
    ASSERT_EQ(tavro_sample_color(&first_callback), 1);
    tavro::fakes::set_cursor_position({150, 200});
    pick(p3_color());
    tavro::fakes::run_queued_tasks();
    ASSERT_EQ(first_deliveries.size(), 1u);
    ASSERT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
    // Releasing the sampler marks the closing of the pick in the log. The check below makes sure
    // that it was logged at all, since a missing entry would give the log's size.
    const std::size_t released = first_logged("release_sampler");
    ASSERT_LT(released, tavro::fakes::call_log().size());
    EXPECT_LT(released, first_logged("color_in_srgb"));
    EXPECT_LT(released, first_logged("application_windows"));
}

TEST_F(SampleColorTest, APickThatFailsToStartEndsAsOneLaterUnavailable) {
    // Each step of the start fails with each kind of throw, four rounds in all.
    for (const char* operation : {"create_sampler", "show_sampler"}) {
        for (const Thrown& thrown : kThrown) {
            SCOPED_TRACE(std::string(operation) + ", " + thrown.name);
            first_deliveries.clear();
            tavro::fakes::make_operation_throw(operation, thrown.thrower);
            // The failure is not reported through the return value: the call still answers 1, and
            // the callback hears of it in a later turn.
            EXPECT_EQ(tavro_sample_color(&first_callback), 1);
            EXPECT_TRUE(first_deliveries.empty()) << "never from inside the call";
            // Open until its delivery, like any other pick.
            EXPECT_EQ(tavro_sample_color(&second_callback), 0);

            tavro::fakes::make_operation_throw("", nullptr);
            EXPECT_EQ(tavro::fakes::run_queued_tasks(), 1u);
            ASSERT_EQ(first_deliveries.size(), 1u);
            expect_no_colour(first_deliveries[0], "unavailable");
            EXPECT_TRUE(first_deliveries[0].on_main_thread);
            EXPECT_EQ(tavro::fakes::run_queued_tasks(), 0u);
            EXPECT_TRUE(second_deliveries.empty());

            // Closed: the next pick starts.
            ASSERT_EQ(tavro_sample_color(&second_callback), 1);
            pick(nullptr);
            tavro::fakes::run_queued_tasks();
            // Drops the cancel delivered by the extra pick, so that the next round can again
            // expect an empty second list.
            second_deliveries.clear();
        }
    }
}

// Only when not even a cancel can be queued does the call fail; the pick is
// closed then, since no delivery will ever close it.
TEST_F(SampleColorTest, APickThatCannotEvenQueueItsCancelIsRefused) {
    for (const char* operation : {"create_sampler", "show_sampler"}) {
        SCOPED_TRACE(operation);
        tavro::fakes::make_operation_throw(operation, [] { throw std::bad_alloc(); });
        // With queueing broken too, the library cannot promise a callback, so the call has to
        // report the failure itself as -3.
        tavro::fakes::make_queueing_throw([] { throw NotAnException(); });
        EXPECT_EQ(tavro_sample_color(&first_callback), -3);
        tavro::fakes::make_operation_throw("", nullptr);
        tavro::fakes::make_queueing_throw(nullptr);
        EXPECT_EQ(tavro::fakes::run_queued_tasks(), 0u);
        EXPECT_TRUE(first_deliveries.empty());

        // Getting 1 here, and not 0, shows that the refused call gave its slot back.
        ASSERT_EQ(tavro_sample_color(&second_callback), 1);
        pick(nullptr);
        tavro::fakes::run_queued_tasks();
    }
}

TEST_F(SampleColorTest, AFailureBeforeTheCallbackIsDeliveredAsUnavailable) {
    for (const char* operation : {"color_in_srgb", "application_windows"}) {
        for (const Thrown& thrown : kThrown) {
            SCOPED_TRACE(std::string(operation) + ", " + thrown.name);
            first_deliveries.clear();
            ASSERT_EQ(tavro_sample_color(&first_callback), 1);
            tavro::fakes::set_cursor_position({150, 200});
            pick(p3_color());
            // Armed after the handler has run, so the capture succeeds and the failure falls
            // inside the delivery: once in the readout, once in the origin search.
            tavro::fakes::make_operation_throw(operation, thrown.thrower);
            // Nothing may escape into the main loop that runs the task; the failure becomes the
            // name "unavailable" instead.
            EXPECT_NO_THROW(tavro::fakes::run_queued_tasks());
            tavro::fakes::make_operation_throw("", nullptr);
            // Shows that the delivery got as far as the failing operation.
            EXPECT_TRUE(logged(operation));
            ASSERT_EQ(first_deliveries.size(), 1u);
            expect_no_colour(first_deliveries[0], "unavailable");
        }
    }
}

// What the host throws out of its own callback is not a failure of the pick:
// it is not followed by a second call, and it stops before the main loop.
TEST_F(SampleColorTest, WhatTheCallbackThrowsEndsTheDelivery) {
    for (const Thrown& thrown : kThrown) {
        SCOPED_TRACE(thrown.name);
        first_deliveries.clear();
        // Must be set before the queue runs, because throwing_callback calls it during the
        // delivery.
        callback_thrower = thrown.thrower;
        ASSERT_EQ(tavro_sample_color(&throwing_callback), 1);
        tavro::fakes::set_cursor_position({150, 200});
        pick(p3_color());
        EXPECT_NO_THROW(tavro::fakes::run_queued_tasks());
        // One delivery with the real status and name: the exception must not lead to a second,
        // "unavailable" call the way an earlier failure does.
        ASSERT_EQ(first_deliveries.size(), 1u);
        EXPECT_EQ(first_deliveries[0].status, PICK_HOST_WINDOW);
        EXPECT_EQ(first_deliveries[0].name, "Display P3");
        EXPECT_EQ(tavro::fakes::run_queued_tasks(), 0u);
    }
}

}  // namespace
