// The real worker, sandboxed: the layers it says it holds against the
// kernel's view of it; what a worker taken over would try, from inside it
// (a test-only build of the worker with probes); its end with its host; and
// decompression bombs refused before they decode, with its memory flat.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostile_fixtures.h"
#include "photo_fixtures.h"
#include "test_images.h"
#include "namespaces_allowed_here.h"
#include "worker_under_test.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

// The value after "Name:" in a /proc file of `pid`, spaces trimmed.
std::string proc_field(pid_t pid, const std::string& file, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const auto value = line.find_first_not_of(" \t", name.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

std::string status_field(pid_t pid, const std::string& name) { return proc_field(pid, "status", name); }

// Which namespace layers the kernel shows `pid` to hold: namespaces other
// than the test's own, a root directory with nothing in it.
std::uint32_t namespaces_the_kernel_shows(pid_t pid) {
    using namespace protocol;
    const auto differs = [&](const char* name) {
        const std::string own = fs::read_symlink(std::string("/proc/self/ns/") + name).string();
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + name).string() != own;
    };
    std::uint32_t layers = 0;
    if (differs("user")) layers |= kUserNamespace;
    if (differs("ipc")) layers |= kIpcNamespace;
    if (differs("net")) layers |= kNetworkNamespace;
    const fs::path root = "/proc/" + std::to_string(pid) + "/root";
    if (differs("mnt") && fs::is_empty(root)) layers |= kEmptyRoot;
    return layers;
}

std::vector<pid_t> tasks_of(pid_t pid) {
    std::vector<pid_t> tasks;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        tasks.push_back(std::stoi(entry.path().filename().string()));
    return tasks;
}

// The worker's host watcher: the child of one of its threads named so (the
// thread that forked it may have ended).
pid_t watcher_of(pid_t worker) {
    for (const pid_t task : tasks_of(worker)) {
        std::ifstream children("/proc/" + std::to_string(worker) + "/task/" + std::to_string(task) + "/children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "tavro-watcher") return child;
        }
    }
    return -1;
}

// Gone or a zombie that nobody has reaped yet: it runs no more.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close + 2, 1, "Z") == 0;
}

TEST(SandboxedWorker, SaysWhichLayersHoldAndTheKernelAgrees) {
    using namespace protocol;
    constexpr std::uint32_t kNamespaceLayers = kUserNamespace | kIpcNamespace | kNetworkNamespace | kEmptyRoot;
    const std::uint32_t allowed = namespaces_allowed_here();
    WorkerUnderTest worker;
    const auto ready = worker.ready();
    ASSERT_TRUE(ready);
    std::printf("layers held here: %#x (this kernel allows the namespace layers %#x)\n", ready->layers, allowed);
    const std::uint32_t namespaces = ready->layers & kNamespaceLayers;
    EXPECT_EQ(namespaces_the_kernel_shows(worker.pid()), namespaces);
#if !defined(__SANITIZE_THREAD__)
    // (A ThreadSanitizer test process has the runtime's thread, and so has
    // its forked child: the child is refused a user namespace.)
    EXPECT_EQ(namespaces, allowed);
#endif
    std::uint32_t expected = kNoNewPrivileges | kSeccompFilter | kLandlock | kResourceLimits | kNoCapabilities |
                             kHostWatcher | namespaces;
    if (namespaces & kUserNamespace) expected |= kThreadLimit;
    EXPECT_EQ(ready->layers, expected);
    // Every thread: the filter, no_new_privs and no capability at all.
    for (const pid_t task : tasks_of(worker.pid())) {
        const std::string status = "task/" + std::to_string(task) + "/status";
        SCOPED_TRACE(status);
        EXPECT_EQ(proc_field(worker.pid(), status, "Seccomp"), "2");
        EXPECT_EQ(proc_field(worker.pid(), status, "NoNewPrivs"), "1");
        EXPECT_EQ(proc_field(worker.pid(), status, "CapEff"), "0000000000000000");
        EXPECT_EQ(proc_field(worker.pid(), status, "CapPrm"), "0000000000000000");
#if !defined(__SANITIZE_THREAD__)
        // (ThreadSanitizer's own thread, there from the start, keeps its
        // bounding set: only a thread's own call empties it.)
        EXPECT_EQ(proc_field(worker.pid(), status, "CapBnd"), "0000000000000000");
#endif
    }
    const pid_t watcher = watcher_of(worker.pid());
    ASSERT_GT(watcher, 0);
    EXPECT_EQ(proc_field(watcher, "status", "Seccomp"), "2");
    EXPECT_EQ(proc_field(watcher, "status", "CapEff"), "0000000000000000");
    if (getuid() == 0) {
        EXPECT_EQ(proc_field(worker.pid(), "status", "Uid").substr(0, 5), "65534");
    }
}

// What a worker taken over would try, from inside the real sandboxed worker.
TEST(SandboxedWorker, RefusesPathsSignalsLeasesNamespacesOtherProcessesAndThousandsOfThreads) {
    using namespace protocol;
    WorkerUnderTest worker({"checks=" + std::to_string(getpid())}, TAVRO_PROBE_WORKER_PROGRAM);
    std::string report(65536, '\0');
    const ssize_t got = recv(worker.control(), report.data(), report.size(), 0);
    ASSERT_GT(got, 0) << "no report from the probe";
    report.resize(static_cast<std::size_t>(got));
    const auto ready = worker.ready();
    ASSERT_TRUE(ready);
    std::map<std::string, long> results;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.rfind(' ');
        results[line.substr(0, space)] = std::stol(line.substr(space + 1));
    }
    const long threads_started = results["threads started"];
    results.erase("threads started");
    std::map<std::string, long> expected = {
        {"stat of an absolute path", EACCES},
        {"stat of a relative path", EACCES},
        {"fstatat AT_FDCWD with AT_EMPTY_PATH", EACCES},
        {"fstatat AT_FDCWD in 32 bits", EACCES},
        // In the empty root an absolute path names nothing, and a relative
        // one is beside a file or socket; without it, no path is looked up.
        {"fstatat of an absolute path beside a descriptor", ready->layers & kEmptyRoot ? ENOENT : EACCES},
        {"fstatat of a relative path beside a descriptor", ready->layers & kEmptyRoot ? ENOTDIR : EACCES},
        {"statx of a path", ENOSYS},
        {"fstat of a held descriptor", 0},
        {"F_SETOWN", EPERM},
        {"F_SETSIG", EPERM},
        {"F_SETLEASE", EPERM},
        {"F_SETPIPE_SZ", EPERM},
        {"F_NOTIFY", EPERM},
        {"F_GETOWN", EPERM},
        {"F_SETFL O_ASYNC", EPERM},
        {"F_SETLK", EPERM},
        {"F_OFD_SETLK", EPERM},
        {"F_GETFD", 0},
        {"F_SETFD", 0},
        {"F_GETFL", 0},
        {"F_SETFL O_NONBLOCK", 0},
        {"F_DUPFD_CLOEXEC", 0},
        {"clone of a thread in a new network namespace", EPERM},
        {"clone of a thread in a new mount namespace", EPERM},
        {"clone of a thread in a new IPC namespace", EPERM},
        {"unshare", ENOSYS},
        {"clone3", ENOSYS},
        {"kill of another process", EPERM},
        {"kill of its process group", EPERM},
        {"kill of every process", EPERM},
        {"tgkill of another process", EPERM},
        {"sched_getaffinity of another process", ENOSYS},
        {"prlimit64 of another process", ENOSYS},
        {"pidfd_open of another process", ENOSYS},
        {"kill of itself", 0},
        {"sched_getaffinity of itself", 0},
        {"prlimit64 of itself", 0},
        {"thread refused with", ready->layers & kThreadLimit ? EAGAIN : 0},
    };
    EXPECT_EQ(results, expected);
    std::printf("threads the probe could start: %ld\n", threads_started);
    if (ready->layers & kThreadLimit) {
        EXPECT_LT(threads_started, 64);
    } else {
        EXPECT_EQ(threads_started, 1000);
    }
    // Still a worker that serves.
    const auto after = worker.call(fs::path(TAVRO_SAMPLES_DIR) / "astronaut.png");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->image_count, 1);
}

// A call of another ABI on any thread ends the whole worker, and its watcher.
TEST(SandboxedWorker, ASystemCallOfAnotherAbiEndsTheWholeProcess) {
    for (const char* abi : {"i386", "x32"}) {
        SCOPED_TRACE(abi);
        WorkerUnderTest worker({abi}, TAVRO_PROBE_WORKER_PROGRAM);
        const auto status = worker.wait_for_exit(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSYS) << *status;
    }
}

// A worker whose main thread has ended never reads its end of file; its
// watcher ends it once the host has gone (here: the host's end of the
// control socket closed, as at the host's death).
TEST(SandboxedWorker, AWorkerThatIgnoresItsEndOfFileIsGoneWithinFiveSecondsOfItsHost) {
    WorkerUnderTest worker({"main-exits"}, TAVRO_PROBE_WORKER_PROGRAM);
    // Its main thread ends before the worker says it is ready.
    for (int waited = 0; waited < 60000 && proc_field(worker.pid(), "status", "State").rfind("Z", 0) != 0;
         waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(proc_field(worker.pid(), "status", "State").rfind("Z", 0), 0u) << "the main thread is still there";
    ASSERT_GT(std::stoi(proc_field(worker.pid(), "status", "Threads")), 1);
    const pid_t watcher = watcher_of(worker.pid());
    ASSERT_GT(watcher, 0);
    const auto closed = std::chrono::steady_clock::now();
    worker.close_control();
    const auto status = worker.wait_for_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status) << "the worker outlived its host by 5 s";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    for (int waited = 0; waited < 5000 && !has_ended(watcher); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(has_ended(watcher));
    std::printf("gone %.2f s after its host\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count());
}

struct BombCase {
    const char* file;
    std::function<void(const fs::path&)> write;
};

// The bombs stop at their headers: no pixel is decoded, so the worker's peak
// memory stays where start-up left it, and it serves on.
TEST(SandboxedWorker, DecompressionBombsAreRefusedAsTooLargeBeforeTheyDecode) {
    constexpr long kMaxGrowthKb = 64 * 1024;
    const std::vector<BombCase> cases = {
        {"1000000x1000.png", [](const fs::path& p) { write_png_bomb(p, 1000000, 1000); }},
        {"16384x16384-single-level.j2k", [](const fs::path& p) { write_jpeg2000_claiming(p, 16384, 16384); }},
        {"claims-16384x16384-lossless.dng",
         [](const fs::path& p) {
             ScratchDir scene;
             write_face_composite(scene.file("scene.jpg"), 1600, 1200, {{600, 300, 200}});
             DngOptions options = dng(DngLayout::RawFirst, 12, true, 1);
             options.claimed_width = options.claimed_height = 16384;
             write_dng(read_rgb(scene.file("scene.jpg")), options, p);
             // Long enough for the claim at a bit a pixel.
             write_bytes(p, read_bytes(p) + std::string((std::size_t{16384} * 16384) / 8, '\0'));
         }},
        {"1080-byte-rle.bmp", [](const fs::path& p) { write_rle_bmp_claiming(p, 8192, 4096); }},
    };
    ScratchDir dir;
    WorkerUnderTest worker;
    ASSERT_TRUE(worker.ready());
    const auto peak_kb = [&] { return std::stol("0" + status_field(worker.pid(), "VmHWM")); };
    const long start_peak_kb = peak_kb();
    std::printf("%-34s %10s %14s\n", "bomb", "bytes", "peak RSS MB");
    for (const BombCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir.file(c.file);
        c.write(file);
        const auto detect = worker.call(file);
        ASSERT_TRUE(detect) << "no answer";
        EXPECT_FALSE(detect->detection.succeeded);
        const std::string reason = detect->detection.error.value_or("");
        EXPECT_EQ(reason.rfind("the image is too large", 0), 0u) << reason;
        std::printf("%-34s %10ju %14.1f\n", c.file, static_cast<std::uintmax_t>(fs::file_size(file)),
                    peak_kb() / 1024.0);
        EXPECT_LT(peak_kb() - start_peak_kb, kMaxGrowthKb);
        fs::remove(file);
    }
    const auto after = worker.call(fs::path(TAVRO_SAMPLES_DIR) / "astronaut.png");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->image_count, 1);
}

}  // namespace
