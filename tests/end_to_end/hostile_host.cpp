// A host that treats the library badly, one way per run: `hostile_host MODE ARGS...`.
// It exits 0 when the library held up, non-zero (with a line saying why) when
// it did not; a signal that ends it is the library's fault.
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <opencv2/core/utils/logger.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_workers.h"
#include "tavro_vision.h"

extern char** environ;

namespace {

int focus(const std::string& path) {
    double x = 0, y = 0;
    return tavro_face_focus(path.c_str(), &x, &y);
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What `cp` does to a file that exists: truncate it, then write it anew.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    close(fd);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int fail(const std::string& why) {
    std::fprintf(stdout, "FAILED: %s\n", why.c_str());
    return 1;
}

// change PATH RUNS: the file changes 0-30 ms into each call, rewritten in
// place or truncated to a half or a sixteenth, in turns.
int change_during_calls(const std::string& path, int runs) {
    const std::string original = read_all(path);
    std::map<int, int> results;
    for (int run = 0; run < runs; ++run) {
        rewrite_in_place(path, original);
        int result = 0;
        std::thread call([&] { result = focus(path); });
        sleep_ms(run * 7 % 31);
        if (run % 3 != 0) {
            if (truncate(path.c_str(), static_cast<off_t>(original.size() / (run % 3 == 1 ? 2 : 16))) != 0)
                return fail("truncate");
        } else {
            rewrite_in_place(path, original);
        }
        call.join();
        ++results[result];
    }
    for (const auto& [result, count] : results) std::printf("%d:%d ", result, count);
    std::printf("\n");
    for (const auto& [result, count] : results)
        if (result != 1 && result != 0 && result != -1 && result != -2) return fail("result out of range");
    return 0;
}

// exit THREADS DELAY_MS PATH: returns from main while host threads are inside calls.
int exit_during_calls(int threads, int delay_ms, const std::string& path) {
    // Shared with threads that outlive main, so never destroyed.
    static auto* const started = new std::atomic<int>{0};
    for (int i = 0; i < threads; ++i) {
        std::thread([path] {
            started->fetch_add(1);
            for (;;) focus(path);
        }).detach();
    }
    while (started->load() < threads) sleep_ms(1);
    sleep_ms(delay_ms);
    return 0;
}

// fork PATH call|exit: one call in the parent, then a child that exits at once or calls first.
int fork_after_call(const std::string& path, const std::string& child_does) {
    if (focus(path) != 1) return fail("the parent's call");
    const pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        if (child_does == "call") {
            const int result = focus(path);
            if (result != 1) std::fprintf(stdout, "the child's call gave %d\n", result);
            std::exit(result == 1 ? 0 : 3);
        }
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return fail("the child died of signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return fail("the child's call gave a wrong result");
    return focus(path) == 1 ? 0 : fail("the parent's call after the fork");
}

// nproc PATH: no thread can be started, not even the first. Root is not
// bound by RLIMIT_NPROC, so a root host becomes nobody first.
int under_thread_limit(const std::string& path) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return fail("setuid nobody");
    const rlimit none{1, 1};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return fail("setrlimit");
    pthread_t probe;
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
        pthread_join(probe, nullptr);
        return fail("the limit does not hold: a thread started");
    }
    const int result = focus(path);
    std::printf("%d\n", result);
    return result == -2 || result == 1 ? 0 : fail("result " + std::to_string(result));
}

// memory THREADS PATH: resident memory after one calling thread and after THREADS.
int memory_per_calling_thread(int threads, const std::string& path) {
    std::thread([&] { focus(path); }).join();
    std::thread([&] { focus(path); }).join();
    const long after_one = resident_kb();
    std::vector<std::thread> callers;
    for (int i = 0; i < threads; ++i) callers.emplace_back([&] { focus(path); });
    for (std::thread& caller : callers) caller.join();
    std::printf("%ld %ld\n", after_one, resident_kb());
    return 0;
}

// calls THREADS ROUNDS PATH...: every thread calls on every file ROUNDS times, each from its own offset.
int many_calls(int threads, int rounds, const std::vector<std::string>& paths) {
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                for (std::size_t i = 0; i < paths.size(); ++i) focus(paths[(i + t) % paths.size()]);
        });
    }
    for (std::thread& caller : callers) caller.join();
    return 0;
}

std::atomic<int> host_vips_messages{0};

void count_host_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (std::strstr(message, "the host's own") != nullptr) host_vips_messages.fetch_add(1);
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

// settings PATH...: a host that uses libvips, GLib logging and OpenCV itself
// finds its own settings as it left them after calls on PATH....
int settings_stay(const std::vector<std::string>& paths) {
    if (VIPS_INIT("hostile_host")) return fail("VIPS_INIT");
    vips_cache_set_max(500);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), count_host_message, nullptr);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_INFO);
    const std::vector<std::string> environment_before = environment();
    char** const environ_before = environ;
    VipsImage* own = nullptr;
    if (vips_black(&own, 64, 64, nullptr)) return fail("vips_black");
    const int cached_before = vips_cache_get_size();

    std::vector<std::thread> callers;
    for (const std::string& path : paths) callers.emplace_back([&path] { focus(path); });
    for (std::thread& caller : callers) caller.join();
    g_log("VIPS", G_LOG_LEVEL_WARNING, "the host's own warning");

    if (vips_cache_get_max() != 500) return fail("cache limit " + std::to_string(vips_cache_get_max()));
    // The host's own operation is still cached, and the calls added none.
    if (vips_cache_get_size() != cached_before || cached_before == 0)
        return fail("cached operations " + std::to_string(cached_before) + " before the calls, " +
                    std::to_string(vips_cache_get_size()) + " after");
    g_object_unref(own);
    if (host_vips_messages.load() != 1) return fail("the host's VIPS handler missed its own warning");
    if (cv::utils::logging::getLogLevel() != cv::utils::logging::LOG_LEVEL_INFO)
        return fail("OpenCV log level " + std::to_string(cv::utils::logging::getLogLevel()));
    if (environ != environ_before || environment() != environment_before) return fail("environment changed");
    return 0;
}

using tavro::test::own_workers;

std::atomic<int> child_signals{0};
std::atomic<int> children_reaped{0};

void reap_all_children(int) {
    const int saved_errno = errno;
    child_signals.fetch_add(1);
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) children_reaped.fetch_add(1);
    errno = saved_errno;
}

// sigchld PATH handler|ignore: a host that reaps every child in its SIGCHLD
// handler, or ignores SIGCHLD, never sees the worker: no signal and nothing
// to reap when it is started, killed or replaced; the calls go on. The
// host's own child is signalled and reaped as usual.
int sigchld(const std::string& path, const std::string& how) {
    if (setpgid(0, 0) != 0) return fail("setpgid");
    struct sigaction action {};
    action.sa_handler = how == "ignore" ? SIG_IGN : reap_all_children;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &action, nullptr) != 0) return fail("sigaction");
    if (focus(path) != 1) return fail("the first call");
    const std::vector<pid_t> workers = own_workers();
    if (workers.size() != 1) return fail(std::to_string(workers.size()) + " workers after a call");
    kill(workers[0], SIGKILL);
    sleep_ms(200);
    if (waitpid(-1, nullptr, WNOHANG) > 0) return fail("the host's waitpid(-1) reaped something");
    if (focus(path) != 1) return fail("the call after the worker was killed");
    if (own_workers().size() != 1) return fail("no new worker");
    if (child_signals.load() != 0 || children_reaped.load() != 0)
        return fail("the host saw " + std::to_string(child_signals.load()) + " SIGCHLD");
    if (how == "ignore") return 0;
    pid_t own = -1;
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    if (posix_spawn(&own, "/bin/true", nullptr, nullptr, argv, environ) != 0) return fail("posix_spawn");
    for (int waited = 0; children_reaped.load() == 0 && waited < 5000; waited += 10) sleep_ms(10);
    if (child_signals.load() < 1 || children_reaped.load() != 1)
        return fail("the host's own child: " + std::to_string(children_reaped.load()) + " reaped");
    return 0;
}

// nofile PATH: with two descriptors left (the file takes one, and a socket
// pair needs two), no worker can be started and no call made (-2 and a line
// each); with descriptors again, calls work.
int descriptor_limit(const std::string& path) {
    const rlimit low{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return fail("setrlimit");
    std::vector<int> fillers;
    const auto leave_two = [&] {
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        for (int i = 0; i < 2; ++i) {
            close(fillers.back());
            fillers.pop_back();
        }
    };
    const auto free_all = [&] {
        for (int fd : fillers) close(fd);
        fillers.clear();
    };
    for (int round = 0; round < 2; ++round) {
        leave_two();
        std::printf("%d\n", focus(path));
        free_all();
        std::printf("%d\n", focus(path));
    }
    return 0;
}

// cancel PATH: threads cancelled at different points of a call end as
// cancelled threads, and the library keeps working.
int cancel_mid_call(const std::string& path) {
    for (int delay_ms : {0, 2, 5, 10, 20, 40}) {
        pthread_t thread;
        std::string shared = path;
        if (pthread_create(
                &thread, nullptr,
                [](void* argument) -> void* {
                    for (;;) focus(*static_cast<std::string*>(argument));
                },
                &shared) != 0)
            return fail("pthread_create");
        sleep_ms(delay_ms);
        pthread_cancel(thread);
        void* status = nullptr;
        pthread_join(thread, &status);
        if (status != PTHREAD_CANCELED) return fail("the thread was not cancelled");
    }
    return focus(path) == 1 ? 0 : fail("a call after the cancellations");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto at = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    const std::string mode = at(0);
    if (mode == "call" && args.size() >= 2) {
        for (std::size_t i = 1; i < args.size(); ++i) std::printf("%d\n", focus(args[i]));
        return 0;
    }
    if (mode == "change" && args.size() == 3) return change_during_calls(at(1), std::stoi(at(2)));
    if (mode == "exit" && args.size() == 4) return exit_during_calls(std::stoi(at(1)), std::stoi(at(2)), at(3));
    if (mode == "fork" && args.size() == 3) return fork_after_call(at(1), at(2));
    if (mode == "nproc" && args.size() == 2) return under_thread_limit(at(1));
    if (mode == "memory" && args.size() == 3) return memory_per_calling_thread(std::stoi(at(1)), at(2));
    if (mode == "calls" && args.size() >= 4)
        return many_calls(std::stoi(at(1)), std::stoi(at(2)), {args.begin() + 3, args.end()});
    if (mode == "settings" && args.size() >= 2) return settings_stay({args.begin() + 1, args.end()});
    if (mode == "cancel" && args.size() == 2) return cancel_mid_call(at(1));
    if (mode == "sigchld" && args.size() == 3) return sigchld(at(1), at(2));
    if (mode == "nofile" && args.size() == 2) return descriptor_limit(at(1));
    std::fprintf(stderr, "usage: hostile_host MODE ARGS... (see the source)\n");
    return 2;
}
