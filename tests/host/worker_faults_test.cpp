// The host's client against a scripted worker: replies it must refuse,
// deaths, stuck calls, idle exits, workers that cannot start or speak
// another version, limits under load and the host's own habits. The test
// links the library's objects with the tests' settings of the worker
// client, which the library never has.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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
using Clock = std::chrono::steady_clock;

// What one call gave.
struct Called {
    int result = 0;
    double x = -1, y = -1;
};

// stderr goes to a file while it lives; text() reads what was written.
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

std::string line_for(const std::string& file, const std::string& reason) {
    return "tavro_face_focus: Vision failed on " + file + ": " + reason + "\n";
}

// Waits until the running worker has `count` calls in service (a sync point, not a sleep).
bool calls_in_service(int count, std::chrono::milliseconds limit = 20s) {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(2ms)) {
        const auto worker = worker_testing::running_worker();
        if (worker && worker->in_service >= count) return true;
    }
    return false;
}

// The child's answer goes out on this descriptor, above what the cases
// below close or fill.
constexpr int kAnswerDescriptor = 1000;

// Runs `body` in a forked child (whose calls get a worker of their own) and
// returns what it returned: 0 when all held, 77 when it skipped. The answer
// comes through a pipe, not the exit status, which valgrind replaces when
// it finds the child's copy of the parent's state lost at its _exit.
int in_child(const std::function<int()>& body) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], kAnswerDescriptor);
        close(ends[0]);
        close(ends[1]);
        const unsigned char answer = static_cast<unsigned char>(body());
        static_cast<void>(write(kAnswerDescriptor, &answer, 1));
        _exit(0);
    }
    close(ends[1]);
    unsigned char answer = 255;
    const bool told = read(ends[0], &answer, 1) == 1;
    close(ends[0]);
    waitpid(pid, nullptr, 0);
    return told ? answer : -1;
}

// A case that ran and held, or one the environment does not allow (a
// sandbox, valgrind), said so.
void expect_held_or_skipped(int answer, const char* what) {
    EXPECT_TRUE(answer == 0 || answer == 77) << what << ": " << answer;
    if (answer == 77) std::printf("not run here: %s\n", what);
}

// Whether `pid` has ended: gone, or a zombie its reaper has not yet collected.
bool has_ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "Z" || state == "X";
}

int check(bool holds, const char* what) {
    if (!holds) std::fprintf(stderr, "failed: %s\n", what);
    return holds ? 0 : 1;
}

class WorkerFaults : public testing::Test {
protected:
    void SetUp() override {
        worker_testing::use_worker_program(TAVRO_SCRIPTED_WORKER);
        // Room for the starts a call may wait for under a sanitizer; the
        // cases about the limit set a short one.
        worker_testing::set_limits({10000ms, 10000ms});
    }
    static void limit_calls_to_two_seconds() { worker_testing::set_limits({2000ms, 10000ms}); }
    void TearDown() override {
        worker_testing::use_worker_program({});
        worker_testing::set_limits({});
    }
    fs::path script(const std::string& name, const std::string& text) {
        const fs::path file = dir_.file(name);
        write_bytes(file, text);
        return file;
    }
    // The scripted worker started with `options`, through a shell script.
    fs::path scripted_with(const std::string& name, const std::string& options) {
        const fs::path file = script(name, "#!/bin/sh\nexec '" TAVRO_SCRIPTED_WORKER "' " + options + " \"$@\"\n");
        chmod(file.c_str(), 0755);
        return file;
    }
    // Calls from now on go to `program`: the running worker is ended first.
    static void switch_to(const fs::path& program) {
        worker_testing::use_worker_program(program);
        if (const auto worker = worker_testing::running_worker()) kill(worker->pid, SIGKILL);
        for (auto waited = 0ms; worker_testing::running_worker() && waited < 10s; waited += 5ms)
            std::this_thread::sleep_for(5ms);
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
    const char* broken = "the worker's reply was broken twice";
    const Case cases[] = {
        {"faces 0", 0, nullptr},
        {"faces 2", 2, nullptr},
        {"none", -1, nullptr},
        // A failure while counting is the worker's reason, never "no image".
        {"fail out of memory while reading the image", -2, "out of memory while reading the image"},
        // Descriptors the worker sends on its control socket are refused by
        // the kernel: none reaches the host (one face for each that did).
        {"send-control 50", 0, nullptr},
        {"nan", -2, broken},
        {"outside", -2, broken},
        {"zero-area", -2, broken},
        {"denormal", -2, broken},
        {"too-many", -2, broken},
        {"old-version", -2, broken},
        {"oversized", -2, broken},
        {"descriptor", -2, broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path file = script("case.txt", c.script);
        CapturedStderr captured(dir_.file("stderr"));
        const Called called = call(file);
        const std::string lines = captured.text();
        EXPECT_EQ(called.result, c.result);
        EXPECT_EQ(lines, c.reason ? line_for("case.txt", c.reason) : "");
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
    EXPECT_EQ(captured.text(), line_for("fatal.txt", "the worker died twice during the call"));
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
            if (calls_in_service(1)) kill(first, signal);
        });
        EXPECT_EQ(call(slow).result, 1);
        killer.join();
        EXPECT_NE(worker_pid(), first);
    }
}

// A hanging call runs into the call limit: it fails, its worker is killed,
// and a call beside it is tried again on a new worker.
TEST_F(WorkerFaults, AStuckCallFailsAtTheLimitAndTheWorkerIsReplaced) {
    limit_calls_to_two_seconds();
    const fs::path innocent = script("innocent.txt", "slow 300 faces 1");
    const fs::path hang = script("hang.txt", "hang");
    const pid_t first = worker_pid();
    int hung = 0, beside = 0;
    CapturedStderr captured(dir_.file("stderr"));
    std::thread hanging([&] { hung = call(hang).result; });
    ASSERT_TRUE(calls_in_service(1));
    std::thread other([&] { beside = call(innocent).result; });
    hanging.join();
    other.join();
    EXPECT_EQ(captured.text(), line_for("hang.txt", "the image took longer than 2 s"));
    EXPECT_EQ(hung, -2);
    EXPECT_EQ(beside, 1);
    EXPECT_NE(worker_pid(), first);
}

// A stopped worker with four calls in service: the first of them to pass
// its limit fails and has the worker killed; the others, displaced, finish
// on a new worker.
TEST_F(WorkerFaults, AStoppedWorkerFailsOnlyTheOverdueCall) {
    limit_calls_to_two_seconds();
    const fs::path slow = script("slow.txt", "slow 300 faces 1");
    const pid_t stopped = worker_pid();
    std::vector<int> results(4, 0);
    CapturedStderr captured(dir_.file("stderr"));
    std::vector<std::thread> callers;
    for (int& result : results) callers.emplace_back([&] { result = call(slow).result; });
    ASSERT_TRUE(calls_in_service(4));
    kill(stopped, SIGSTOP);
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(captured.text(), line_for("slow.txt", "the image took longer than 2 s"));
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 3);
    EXPECT_EQ(std::count(results.begin(), results.end(), -2), 1);
    EXPECT_NE(worker_pid(), stopped);
}

// Calls waiting for room in the worker do not count against their limit,
// and the worker is never sent more than it answers at once: twelve calls
// of 400 ms on a worker that answers one at a time take 4.8 s, past the 2 s
// limit, and each gets its answer.
TEST_F(WorkerFaults, TimeWaitingForTheWorkerDoesNotCount) {
    limit_calls_to_two_seconds();
    switch_to(scripted_with("one-at-a-time", "--serving=1"));
    const fs::path slow = script("slow.txt", "slow 400 faces 1");
    std::vector<int> results(12, 0);
    CapturedStderr captured(dir_.file("stderr"));
    std::vector<std::thread> callers;
    for (int& result : results) callers.emplace_back([&] { result = call(slow).result; });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 12);
}

// Whatever the worker does, a call ends within its limit and a second:
// retries and refusals share the call's time, and callers waiting for a
// start that never ends wait their own limit, no more.
TEST_F(WorkerFaults, AWholeCallEndsWithinItsLimitAndASecond) {
    limit_calls_to_two_seconds();
    const auto bound = 2000ms + 1s;
    {
        // Held nearly the limit, then the worker dies; the retry has what is left.
        const fs::path held = script("held.txt", "slow 1800 crash");
        CapturedStderr captured(dir_.file("stderr"));
        const auto begin = Clock::now();
        EXPECT_EQ(call(held).result, -2);
        EXPECT_LT(Clock::now() - begin, bound);
        EXPECT_EQ(captured.text(), line_for("held.txt", "the image took longer than 2 s"));
    }
    switch_to(scripted_with("never-ready", "--never-ready"));
    const fs::path one = script("one.txt", "faces 1");
    std::vector<int> results(3, 0);
    std::vector<Clock::duration> took(3);
    CapturedStderr captured(dir_.file("stderr"));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < results.size(); ++i)
        callers.emplace_back([&, i] {
            const auto begin = Clock::now();
            results[i] = call(one).result;
            took[i] = Clock::now() - begin;
        });
    for (std::thread& caller : callers) caller.join();
    const std::string line = line_for("one.txt", "the worker did not start within 2 s");
    EXPECT_EQ(captured.text(), line + line + line);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], -2);
        EXPECT_LT(took[i], bound) << i;
    }
}

// A worker of another protocol version, older or newer, is refused with a
// line that says so, never taken for a dead one; a worker of the library's
// own version is taken again.
TEST_F(WorkerFaults, AWorkerOfAnotherVersionIsRefusedWithItsLine) {
    const fs::path one = script("one.txt", "faces 1");
    for (int version : {1, 3}) {
        SCOPED_TRACE(version);
        const fs::path program = scripted_with("version-" + std::to_string(version),
                                               "--protocol-version=" + std::to_string(version));
        switch_to(program);
        const std::string line =
            line_for("one.txt", "the worker program " + program.string() + " is of another version (protocol " +
                                    std::to_string(version) + ", the library's 2): restart the application");
        for (int round = 0; round < 2; ++round) {
            CapturedStderr captured(dir_.file("stderr"));
            EXPECT_EQ(call(one).result, -2);
            EXPECT_EQ(captured.text(), line);
        }
    }
    worker_testing::use_worker_program(TAVRO_SCRIPTED_WORKER);
    EXPECT_EQ(call(one).result, 1);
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
    EXPECT_EQ(captured.text(), line_for("exit.txt", "the worker died twice during the call"));
}

// No worker to start, or one that cannot be used: -2 with a line that says
// why, and the next call tries again.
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
        // Every layer but the system-call filter.
        {scripted_with("no-filter", "--layers=13"),
         "the worker runs without its system-call filter (seccomp) and is not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        switch_to(c.program);
        CapturedStderr captured(dir_.file("stderr"));
        EXPECT_EQ(call(file).result, -2);
        EXPECT_EQ(captured.text(), line_for("one.txt", c.reason));
    }
    worker_testing::use_worker_program(TAVRO_SCRIPTED_WORKER);
    EXPECT_EQ(call(file).result, 1);
}

// The numbers of the library's descriptors, taken over by the host, are
// never written to: a host that closes every descriptor above 2 and opens
// pipes on the old numbers, or puts its own file over each socket (the
// pidfd left as it was), gets its next answer from a new worker.
TEST_F(WorkerFaults, DescriptorsTheHostTookBackMeanANewWorker) {
    const fs::path one = script("one.txt", "faces 1");
    EXPECT_EQ(in_child([&] {
                  if (call(one).result != 1) return 1;
                  close_range(3, kAnswerDescriptor - 1, 0);
                  std::vector<int> reads;
                  for (int i = 0; i < 8; ++i) {
                      int ends[2];
                      if (pipe(ends) != 0) return 1;
                      reads.push_back(ends[0]);
                  }
                  if (check(call(one).result == 1, "the call after close_range")) return 1;
                  for (const int read_end : reads) {
                      pollfd written{read_end, POLLIN, 0};
                      if (check(poll(&written, 1, 0) == 0, "nothing written into the host's pipes")) return 1;
                      if (check(fcntl(read_end, F_GETFD) >= 0, "the host's pipes left open")) return 1;
                  }
                  return check(call(one).result == 1, "the call after that");
              }),
              0);
    // A worker that runs on without its control socket: only the check of
    // the socket's identity keeps the next request out of the host's file.
    switch_to(scripted_with("lingering", "--ignore-end"));
    EXPECT_EQ(in_child([&] {
                  if (call(one).result != 1) return 1;
                  const auto first = worker_testing::running_worker();
                  const fs::path own = dir_.file("host-file");
                  const int file = open(own.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                  std::vector<int> replaced;
                  for (int fd = 3; fd < 256; ++fd) {
                      char target[64] = {};
                      const std::string link = "/proc/self/fd/" + std::to_string(fd);
                      if (fd == file || fd == kAnswerDescriptor ||
                          readlink(link.c_str(), target, sizeof target - 1) <= 0)
                          continue;
                      // The sockets only: the pidfd still names the worker, which runs on.
                      if (std::string(target).rfind("socket:", 0) == 0 && dup2(file, fd) == fd) replaced.push_back(fd);
                  }
                  if (check(call(one).result == 1, "the call after dup2 over the library's socket")) return 1;
                  if (check(fs::file_size(own) == 0, "nothing written into the host's file")) return 1;
                  for (const int fd : replaced)
                      if (check(fcntl(fd, F_GETFD) >= 0, "the host's descriptors left open")) return 1;
                  const auto second = worker_testing::running_worker();
                  // It would outlive this child, which is no real host's end.
                  if (second) kill(second->pid, SIGKILL);
                  return check(first && second && first->pid != second->pid && has_ended(first->pid),
                               "a new worker, the old one killed through its pidfd");
              }),
              0);
}

// Hosts that run short or odd: each call ends with its answer or a prompt
// -2 whose line names the cause.
TEST_F(WorkerFaults, HostHabitsEndInAnAnswerOrTheirCause) {
    const fs::path one = script("one.txt", "faces 1");
    // Seven descriptors free: enough for a start and a call. Three: the cause named.
    for (const int spare : {7, 3}) {
        SCOPED_TRACE(spare);
        expect_held_or_skipped(in_child([&] {
                      CapturedStderr captured(dir_.file("stderr-nofile"));
                      int highest = 0;
                      for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
                          highest = std::max(highest, std::stoi(entry.path().filename().string()));
                      // Every free number up to the limit but `spare` is taken.
                      const rlimit limit{static_cast<rlim_t>(highest + 1 + spare), static_cast<rlim_t>(highest + 1 + spare)};
                      for (int fd = 3; fd <= highest; ++fd)
                          if (fcntl(fd, F_GETFD) < 0) dup2(STDERR_FILENO, fd);
                      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 77;
                      const int result = call(one).result;
                      const std::string lines = captured.text();
                      if (spare == 7) return check(result == 1 && lines.empty(), "an answer with 7 free");
                      return check(result == -2 && lines.find("Too many open files") != std::string::npos,
                                   ("a line naming the shortage: " + lines).c_str());
                  }),
                  "a host short of descriptors");
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // An address-space limit the worker cannot serve under: said at once.
    expect_held_or_skipped(in_child([&] {
                  CapturedStderr captured(dir_.file("stderr-as"));
                  const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
                  if (setrlimit(RLIMIT_AS, &limit) != 0) return 77;
                  const int result = call(one).result;
                  return check(result == -2 && captured.text() ==
                                                   line_for("one.txt", "the host's address-space limit (RLIMIT_AS, "
                                                                       "1024 MiB) is below the 2048 MiB the worker needs"),
                               "the address-space limit named");
              }),
              "a host under an address-space limit");
#endif
    // A subreaper inherits its workers: the library reaps the ones it made
    // once they end, and nothing else.
    expect_held_or_skipped(in_child([&] {
                  // Without waitid on a pidfd (valgrind 3.19) the library cannot reap.
                  const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
                  siginfo_t probe{};
                  if (self < 0 || waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(self), &probe,
                                         WEXITED | WNOHANG) == 0 || errno != ECHILD)
                      return 77;
                  close(self);
                  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 77;
                  pid_t own = fork();
                  if (own == 0) _exit(0);
                  if (call(one).result != 1) return 1;
                  // The idle worker leaves after 400 ms; the next look finds it ended and reaps it.
                  for (auto waited = 0ms; worker_testing::running_worker() && waited < 10s; waited += 20ms)
                      std::this_thread::sleep_for(20ms);
                  if (check(!worker_testing::running_worker(), "the idle worker left")) return 1;
                  siginfo_t info{};
                  info.si_pid = 0;
                  // Our own child is still there to be reaped by us: the library left it alone.
                  if (check(waitid(P_PID, static_cast<id_t>(own), &info, WEXITED | WNOHANG) == 0 && info.si_pid == own,
                            "the host's own child left to the host"))
                      return 1;
                  // No other child of ours remains, dead or alive.
                  return check(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | __WALL) != 0 && errno == ECHILD,
                               "no worker left unreaped");
              }),
              "a subreaper host");
    // A host without /dev (a sandbox with an empty one).
    expect_held_or_skipped(in_child([&] {
                               if (unshare(CLONE_NEWNS) != 0 ||
                                   mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                   mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
                                   return 77;
                               return check(call(one).result == 1, "an answer without /dev");
                           }),
                           "a host without /dev (it needs a mount namespace)");
}

}  // namespace
