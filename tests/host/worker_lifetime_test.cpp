// The real worker's life as the host's client sees it: killed or stopped
// mid-call from outside, and leaving when idle. The test links the
// library's objects to reach its test hooks (never exported): the worker's
// pid and shorter limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/worker_client/testing/worker_testing.h"
#include "tavro_vision.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro::test;
using namespace tavro::host;
using namespace std::chrono_literals;

int focus(const fs::path& file) {
    double x = 0, y = 0;
    return tavro_face_focus(file.c_str(), &x, &y);
}

pid_t worker_pid() {
    const auto worker = worker_testing::running_worker();
    return worker ? worker->pid : -1;
}

// Waits until the running worker has `count` calls in service: a sync point,
// where a sleep would assume how long calls take on this machine.
bool calls_in_service(int count) {
    for (auto waited = 0ms; waited < 60s; waited += 2ms) {
        const auto worker = worker_testing::running_worker();
        if (worker && worker->in_service >= count) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Waits for the worker of `pid` to be gone from the client's view.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
        if (worker_pid() != pid) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class WorkerLifetime : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        // Large enough that a call lasts while the test acts on the worker.
        write_face_composite(dir_->file("large.jpg"), 6000, 4000, {{{2400, 1500, 600}}}, 8);
        convert_sample("astronaut.png", dir_->file("astronaut.jpg"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { worker_testing::use_worker_program(TAVRO_WORKER_PROGRAM); }
    void TearDown() override {
        worker_testing::set_limits({});
        worker_testing::use_worker_program({});
    }
    static fs::path file(const char* name) { return dir_->file(name); }
    static inline ScratchDir* dir_ = nullptr;
};

// Each call in flight when the worker dies is tried again on a new one.
TEST_F(WorkerLifetime, CallsInFlightWhenTheWorkerIsKilledGiveTheirResults) {
    for (int signal : {SIGSEGV, SIGKILL}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(focus(file("astronaut.jpg")), 1);
        const pid_t first = worker_pid();
        std::vector<int> results(4, -9);
        testing::internal::CaptureStderr();
        std::vector<std::thread> callers;
        for (int& result : results) callers.emplace_back([&result] { result = focus(file("large.jpg")); });
        EXPECT_TRUE(calls_in_service(4));
        kill(first, signal);
        for (std::thread& caller : callers) caller.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int result : results) EXPECT_EQ(result, 1);
        EXPECT_NE(worker_pid(), first);
    }
}

// A stopped worker is a stuck one: the call it had longest fails at the
// limit with its line and has the worker killed; the calls beside it are
// tried again on a new worker and give their results.
TEST_F(WorkerLifetime, AStoppedWorkerFailsOnlyTheOverdueCall) {
    ASSERT_EQ(focus(file("astronaut.jpg")), 1);
    const pid_t stopped = worker_pid();
    // The calls beside the overdue one carry the half of the limit that the
    // stopped worker held them; the other half must hold a new worker's start
    // and their service, which under ThreadSanitizer on two busy cores came
    // to more than 3 s.
    WorkerLimits limits;
    limits.call = 20s;
    worker_testing::set_limits(limits);
    std::vector<int> results(4, -9);
    testing::internal::CaptureStderr();
    std::vector<std::thread> callers;
    // The large photo first: it is still in service when the worker stops.
    callers.emplace_back([&] { results[0] = focus(file("large.jpg")); });
    EXPECT_TRUE(calls_in_service(1));
    for (std::size_t i = 1; i < results.size(); ++i)
        callers.emplace_back([&, i] { results[i] = focus(file("astronaut.jpg")); });
    EXPECT_TRUE(calls_in_service(4));
    kill(stopped, SIGSTOP);
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavro_face_focus: Vision failed on large.jpg: the image took longer than 20 s\n");
    EXPECT_EQ(results, (std::vector<int>{-2, 1, 1, 1}));
    worker_testing::set_limits({});
    EXPECT_EQ(focus(file("astronaut.jpg")), 1);
    EXPECT_NE(worker_pid(), stopped);
}

// An idle worker exits by itself; the next call starts another.
TEST_F(WorkerLifetime, AnIdleWorkerLeavesAndTheNextCallStartsAnother) {
    WorkerLimits limits;
    limits.idle = 300ms;
    worker_testing::set_limits(limits);
    // The running worker was started with the default idle time.
    if (const pid_t running = worker_pid(); running > 0) {
        kill(running, SIGKILL);
        ASSERT_TRUE(gone_within(running, 5s));
    }
    ASSERT_EQ(focus(file("astronaut.jpg")), 1);
    const pid_t first = worker_pid();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(gone_within(first, 20s)) << "the idle worker still runs";
    EXPECT_EQ(focus(file("astronaut.jpg")), 1);
    EXPECT_NE(worker_pid(), first);
}

}  // namespace
