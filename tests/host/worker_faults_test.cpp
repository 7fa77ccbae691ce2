// The host's client against a scripted worker: replies it must refuse,
// deaths, stuck calls, idle exits and a worker that cannot start. The test
// links the library's objects to reach its test hooks (never exported).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/worker_client/worker_client.h"
#include "host/worker_client/worker_location.h"
#include "tavro_vision.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro::test;
using namespace tavro::host;
using namespace std::chrono_literals;

// What one call gave: its result and the diagnostic lines written meanwhile.
struct Called {
    int result = 0;
    double x = -1, y = -1;
};

// stderr goes to a file while it lives; lines() reads what was written.
class CapturedStderr {
public:
    explicit CapturedStderr(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        FILE* out = std::fopen(file.c_str(), "w");
        dup2(fileno(out), STDERR_FILENO);
        std::fclose(out);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        return read_bytes(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

class WorkerFaults : public testing::Test {
protected:
    void SetUp() override {
        worker_testing::use_worker_program(TAVRO_SCRIPTED_WORKER);
        worker_testing::set_limits({2000ms, 10000ms});
    }
    void TearDown() override {
        worker_testing::use_worker_program({});
        worker_testing::set_limits({});
    }
    fs::path script(const std::string& name, const std::string& text) {
        const fs::path file = dir_.file(name);
        write_bytes(file, text);
        return file;
    }
    static Called call(const fs::path& file) {
        Called called;
        called.result = tavro_face_focus(file.c_str(), &called.x, &called.y);
        return called;
    }
    // The worker that serves calls now: one is started by a call if none runs.
    pid_t worker_pid() {
        if (!worker_testing::running_worker()) call(script("warm", "faces 0"));
        const auto worker = worker_testing::running_worker();
        return worker ? worker->pid : -1;
    }
    ScratchDir dir_;
};

TEST_F(WorkerFaults, RepliesGiveResultsAndBrokenOnesFailTheCall) {
    struct Case {
        const char* script;
        int result;
        const char* reason;  // the line's reason, for -2
    };
    const Case cases[] = {
        {"faces 0", 0, nullptr},
        {"faces 2", 2, nullptr},
        {"none", -1, nullptr},
        {"nan", -2, "the worker's reply was broken twice"},
        {"outside", -2, "the worker's reply was broken twice"},
        {"too-many", -2, "the worker's reply was broken twice"},
        {"wrong-kind", -2, "the worker's reply was broken twice"},
        {"oversized", -2, "the worker's reply was broken twice"},
        {"descriptor", -2, "the worker's reply was broken twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path file = script("case.txt", c.script);
        CapturedStderr captured(dir_.file("stderr"));
        const Called called = call(file);
        const std::string lines = captured.text();
        EXPECT_EQ(called.result, c.result);
        if (c.reason) {
            EXPECT_EQ(lines, std::string("tavro_face_focus: Vision failed on case.txt: ") + c.reason + "\n");
        } else {
            EXPECT_EQ(lines, "");
        }
    }
    // Two faces side by side at 0.45..0.55 from the bottom: the focus is their middle.
    const Called two = call(script("two.txt", "faces 2"));
    EXPECT_DOUBLE_EQ(two.x, 0.1);
    EXPECT_DOUBLE_EQ(two.y, 0.5);
}

// A file that kills every worker fails with its own line after one retry;
// the calls beside it in flight are tried again and succeed.
TEST_F(WorkerFaults, ACrashingFileFailsAloneAndTheOthersAreRetried) {
    const fs::path fatal = script("fatal.txt", "slow 100 crash");
    const fs::path innocent = script("innocent.txt", "slow 300 faces 1");
    CapturedStderr captured(dir_.file("stderr"));
    std::vector<int> results(7);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < results.size(); ++i)
        callers.emplace_back([&, i] { results[i] = call(i == 0 ? fatal : innocent).result; });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(captured.text(),
              "tavro_face_focus: Vision failed on fatal.txt: the worker died twice during the call\n");
    EXPECT_EQ(results[0], -2);
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(call(innocent).result, 1);
}

// Killed from outside mid-call, by any signal: the call is tried again on a
// new worker and gives its result.
TEST_F(WorkerFaults, AWorkerKilledMidCallCostsARetryNotTheResult) {
    const fs::path slow = script("slow.txt", "slow 500 faces 1");
    for (int signal : {SIGKILL, SIGSEGV, SIGTERM}) {
        SCOPED_TRACE(signal);
        const pid_t first = worker_pid();
        ASSERT_GT(first, 0);
        std::thread killer([&] {
            std::this_thread::sleep_for(150ms);
            kill(first, signal);
        });
        EXPECT_EQ(call(slow).result, 1);
        killer.join();
        EXPECT_NE(worker_pid(), first);
    }
}

// A stopped worker and a hanging call run into the call limit: the stuck
// call fails, its worker is killed, calls beside it are tried again.
TEST_F(WorkerFaults, StuckCallsFailAtTheLimitAndTheWorkerIsReplaced) {
    const fs::path innocent = script("innocent.txt", "slow 300 faces 1");
    {
        const pid_t stopped = worker_pid();
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms);
            kill(stopped, SIGSTOP);
        });
        CapturedStderr captured(dir_.file("stderr"));
        EXPECT_EQ(call(innocent).result, -2);
        stopper.join();
        EXPECT_EQ(captured.text(), "tavro_face_focus: Vision failed on innocent.txt: the image took longer than 2 s\n");
        EXPECT_NE(worker_pid(), stopped);
    }
    const fs::path hang = script("hang.txt", "hang");
    int hung = 0, beside = 0;
    std::thread hanging([&] { hung = call(hang).result; });
    std::this_thread::sleep_for(1500ms);
    std::thread other([&] { beside = call(innocent).result; });
    hanging.join();
    other.join();
    EXPECT_EQ(hung, -2);
    EXPECT_EQ(beside, 1);
}

// An idle worker's exit, found by the next call or met as it sends, costs no
// failure; a worker that exits under a call has died.
TEST_F(WorkerFaults, AnIdleWorkersExitIsNoFault) {
    const pid_t first = worker_pid();
    // It leaves after 400 ms; a sanitizer's runtime may take its time to end it.
    for (auto waited = 0ms; worker_testing::running_worker() && waited < 10s; waited += 20ms)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(worker_testing::running_worker()) << "the idle worker still runs";
    EXPECT_EQ(call(script("one.txt", "faces 1")).result, 1);
    EXPECT_NE(worker_pid(), first);
    // Calls sent as the worker leaves: every one has its result.
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(395 + round % 10));
        ASSERT_EQ(call(script("one.txt", "faces 1")).result, 1) << round;
    }
    CapturedStderr captured(dir_.file("stderr"));
    EXPECT_EQ(call(script("exit.txt", "exit")).result, -2);
    EXPECT_EQ(captured.text(), "tavro_face_focus: Vision failed on exit.txt: the worker died twice during the call\n");
}

// No worker to start: -2 with a line that says why, and the next call tries again.
TEST_F(WorkerFaults, AWorkerThatCannotStartFailsTheCallWithItsReason) {
    const fs::path file = script("one.txt", "faces 1");
    const fs::path not_executable = script("worker-without-x", "#!/bin/sh\n");
    chmod(not_executable.c_str(), 0600);
    struct Case {
        fs::path program;
        std::string reason;
    };
    const Case cases[] = {
        {dir_.file("missing-worker"),
         "the worker program " + dir_.file("missing-worker").string() + " cannot be run: No such file or directory"},
        {not_executable, "the worker program " + not_executable.string() + " cannot be run: Permission denied"},
        {"/bin/false", "the worker ended during its start-up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        worker_testing::use_worker_program(c.program);
        CapturedStderr captured(dir_.file("stderr"));
        EXPECT_EQ(call(file).result, -2);
        EXPECT_EQ(captured.text(), "tavro_face_focus: Vision failed on one.txt: " + c.reason + "\n");
    }
    worker_testing::use_worker_program(TAVRO_SCRIPTED_WORKER);
    EXPECT_EQ(call(file).result, 1);
}

}  // namespace
