// Hosts that treat the library badly: files changing under a call, exit and
// fork with calls about, thread and descriptor limits, many short-lived
// calling threads, cancellation, fatal warnings, hosts that reap or ignore
// their children, and a host's own libvips, GLib and OpenCV settings. Each case runs hostile_host in a process of its own; a signal
// that ends it fails the case.
#include <gtest/gtest.h>
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hang_limit.h"
#include "hostile_fixtures.h"
#include "photo_fixtures.h"
#include "stress_scale.h"
#include "test_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tavro::test;

// Only catches a hang.
constexpr int kHangLimitMs = 120000;

struct HostRun {
    bool finished = false;
    int exit_status = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

HostRun run_host(const ScratchDir& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_environment = {}, const char* host = TAVRO_HOSTILE_HOST) {
    const fs::path out = dir.file("host.out");
    const fs::path err = dir.file("host.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_text = {host};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // NAME=VALUE in extra_environment replaces NAME; a bare NAME removes it.
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment_text;
    for (const std::string& entry : extra_environment)
        if (entry.find('=') != std::string::npos) environment_text.push_back(entry);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = name_of(*entry);
        if (std::none_of(extra_environment.begin(), extra_environment.end(),
                         [&](const std::string& extra) { return name_of(extra) == name; }))
            environment_text.emplace_back(*entry);
    }
    std::vector<char*> environment;
    for (std::string& entry : environment_text) environment.push_back(entry.data());
    environment.push_back(nullptr);

    HostRun run;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the host: " << spawned;
        return run;
    }
    const EndedProcess ended = wait_within(pid, kHangLimitMs);
    run.finished = ended.finished;
    const int status = ended.status;
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = read_bytes(out);
    run.err = read_bytes(err);
    return run;
}

// VARIABLE=its value here, with `option` added.
std::string with_option(const char* variable, const char* option) {
    const char* value = std::getenv(variable);
    return std::string(variable) + "=" + (value ? std::string(value) + ":" : "") + option;
}

// The host ran to its end and found nothing wrong.
void expect_held_up(const HostRun& run) {
    ASSERT_TRUE(run.finished) << "no end within " << kHangLimitMs / 1000 << " s";
    ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << "; stderr: " << run.err.substr(0, 2000);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err.substr(0, 2000);
}

// Fixtures in a folder that every user can read, for the case that drops root.
class HostSafety : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        fs::permissions(dir_->file(""), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        convert_sample("astronaut.png", file("astronaut.jpg"));
        const std::string jpeg = read_bytes(file("astronaut.jpg"));
        write_bytes(file("truncated.jpg"), jpeg.substr(0, jpeg.size() / 2));
        std::string garbled = jpeg;
        for (std::size_t i = garbled.size() / 2; i < garbled.size() / 2 + 200; ++i) garbled[i] ^= 0x5a;
        write_bytes(file("garbled.jpg"), garbled);
        std::string png = read_bytes(sample("astronaut.png"));
        for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
        write_bytes(file("damaged.png"), png);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path file(const std::string& name) { return dir_->file(name); }
    static std::string path(const std::string& name) { return file(name).string(); }

    static inline ScratchDir* dir_ = nullptr;
};

// The bytes a call decodes cannot change under it: a file rewritten in place
// (as cp does) or truncated while calls run on it gives results, never a
// signal (libvips' own sources map the file: SIGBUS for WebP, PPM, GIF, HEIC
// and AVIF, SIGABRT from libheif for a truncated HEIC).
TEST_F(HostSafety, FilesChangingDuringCallsGiveResultsNotSignals) {
    const int runs = tavro::testing::stress_scale().light ? 6 : 15;
    for (const char* suffix : {".jpg", ".png", ".webp", ".tif", ".gif", ".heic", ".avif", ".ppm"}) {
        SCOPED_TRACE(suffix);
        const fs::path target = file(std::string("changing") + suffix);
        convert_sample("astronaut.png", target);
        expect_held_up(run_host(*dir_, {"change", target.string(), std::to_string(runs)}));
    }
}

// Beyond the size read whole into memory, the file is read as the decoder
// asks: a truncation then ends the data early, with no signal either.
TEST_F(HostSafety, ALargeFileTruncatedDuringCallsGivesResults) {
    const fs::path target = file("large.ppm");
    VipsImage* grey = nullptr;
    ASSERT_EQ(vips_black(&grey, 4800, 4800, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(grey, target.c_str(), nullptr), 0);
    g_object_unref(grey);
    ASSERT_GT(fs::file_size(target), 16u << 20);
    expect_held_up(run_host(*dir_, {"change", target.string(), "3"}));
}

// Nothing a call uses is destroyed by exit() while it may run: exit waits
// for the running detections, from the workers' start-up on.
TEST_F(HostSafety, ExitWithCallsRunningOnHostThreads) {
    for (const char* delay_ms : {"0", "10", "150"}) {
        SCOPED_TRACE(std::string("exit after ") + delay_ms + " ms");
        expect_held_up(run_host(*dir_, {"exit", "8", delay_ms, path("astronaut.jpg")}));
    }
}

// A forked child neither joins nor touches its parent's workers, and one
// that calls gets its own.
TEST_F(HostSafety, ForkedChildExitsOrCalls) {
    // ThreadSanitizer ends a child of a threaded parent that starts threads,
    // and LeakSanitizer takes what the parent's threads held for leaks in the
    // child, unless told otherwise.
    const std::vector<std::string> sanitizers = {with_option("TSAN_OPTIONS", "die_after_fork=0"),
                                                 with_option("ASAN_OPTIONS", "detect_leaks=0")};
    for (const char* child_does : {"exit", "call"}) {
        SCOPED_TRACE(child_does);
        expect_held_up(run_host(*dir_, {"fork", sample("astronaut.png").string(), child_does}, sanitizers));
    }
}

// With no thread to be had, not even the first, a call fails with its one
// line or finds the face on the calling thread alone.
TEST_F(HostSafety, ThreadLimitGivesMinusTwoOrTheResult) {
    // LeakSanitizer needs a thread of its own for its check at exit.
    const HostRun run =
        run_host(*dir_, {"nproc", path("astronaut.jpg")}, {with_option("ASAN_OPTIONS", "detect_leaks=0")});
    expect_held_up(run);
    if (run.out == "-2\n") {
        EXPECT_EQ(run.err.rfind("tavro_face_focus: Vision failed on astronaut.jpg: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    } else {
        EXPECT_EQ(run.out, "1\n");
    }
}

// The detectors belong to the library's own threads, not to the callers:
// 128 threads that call once each leave memory where one thread left it.
TEST_F(HostSafety, MemoryStaysFlatOverManyCallingThreads) {
    // The light runs (sanitizers) check no bound and call from fewer threads:
    // a sanitized worker takes so long per call that the last of 128 queued
    // requests would wait past the library's call limit.
    const HostRun run = run_host(
        *dir_, {"memory", tavro::testing::stress_scale().light ? "32" : "128", sample("astronaut.png").string()});
    expect_held_up(run);
    long after_one = 0, after_many = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "%ld %ld", &after_one, &after_many), 2) << run.out;
    std::printf("resident after 1 calling thread %.1f MB, after the others %.1f MB\n", after_one / 1024.0,
                after_many / 1024.0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators hold freed memory back on purpose.
    EXPECT_LT(after_many - after_one, 50 * 1024);
#endif
}

// Each failure's line gives its own call's reason, never another's: calls
// on many threads, on files that fail for different reasons, beside
// successful HEIC calls (whose libvips text once landed in the next line).
TEST_F(HostSafety, EachLineCarriesItsOwnCallsReason) {
    std::map<std::string, std::string> reasons = {
        {"truncated.jpg", "the image data is corrupt"},
        {"damaged.png", "the image data is corrupt"},
    };
    std::vector<std::string> args = {"calls", "12", tavro::testing::stress_scale().light ? "1" : "3"};
    for (int i = 0; i < 6; ++i) {
        const int width = 60000 + 1000 * i;
        const std::string name = "claims-" + std::to_string(width) + ".jpg";
        write_jpeg_claiming(file(name), width, 65000, false);
        reasons[name] = "the image is too large: " + std::to_string(width) + " x 65000 pixels";
    }
    for (const auto& [name, reason] : reasons) args.push_back(path(name));
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow libheif's writer (see tools/test.sh).
    const std::string fine = "fine.jpg";
#else
    const std::string fine = "fine.heic";
#endif
    convert_sample("astronaut.png", file(fine));
    args.push_back(path(fine));

    const HostRun run = run_host(*dir_, args);
    expect_held_up(run);
    const std::string prefix = "tavro_face_focus: Vision failed on ";
    std::istringstream lines(run.err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(": ", prefix.size());
        ASSERT_TRUE(line.rfind(prefix, 0) == 0 && colon != std::string::npos) << line;
        const auto expected = reasons.find(line.substr(prefix.size(), colon - prefix.size()));
        ASSERT_NE(expected, reasons.end()) << line;
        EXPECT_EQ(line.substr(colon + 2).rfind(expected->second, 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 12 * (tavro::testing::stress_scale().light ? 1 : 3) * static_cast<int>(reasons.size()));
}

// The host's libvips cache (its limit and what it holds), its handler for
// libvips' log domain, its OpenCV log level and its environment stay as it
// set them.
TEST_F(HostSafety, TheHostsSettingsStayTheHosts) {
    // Larger than the working size, so that libvips shrinks it in steps of
    // its own.
    VipsImage* sample_image = vips_image_new_from_file(sample("astronaut.png").c_str(), nullptr);
    ASSERT_NE(sample_image, nullptr);
    VipsImage* large = nullptr;
    ASSERT_EQ(vips_resize(sample_image, &large, 4.0, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(large, file("large.png").c_str(), nullptr), 0);
    g_object_unref(large);
    g_object_unref(sample_image);
    expect_held_up(run_host(*dir_, {"settings", path("astronaut.jpg"), path("truncated.jpg"), path("garbled.jpg"),
                                    path("large.png"), path("large.png")}));
}

// The decoders stay out of the host: a host that links only the library maps
// none of them, before or after calls on a JPEG, a HEIC, a DNG, a BMP and a
// TIFF. The host has a VIPSHOME of its own, which the worker inherits and
// which would send libvips to look for its HEIC module in the wrong place.
TEST_F(HostSafety, CallsMapNoDecoderIntoTheHost) {
    std::vector<std::string> photos;
    for (const char* suffix : {".jpg", ".tif",
#if !defined(__SANITIZE_THREAD__)
                               // ThreadSanitizer cannot follow libheif's writer (see tools/test.sh).
                               ".heic"
#endif
         }) {
        photos.push_back(path(std::string("mapped") + suffix));
        convert_sample("astronaut.png", photos.back());
    }
    const RgbPicture astronaut = read_rgb(sample("astronaut.png"));
    photos.push_back(path("mapped.dng"));
    write_dng(astronaut, dng(DngLayout::RawFirst), photos.back());
    photos.push_back(path("mapped.bmp"));
    write_bmp(astronaut, 3, photos.back());
    expect_held_up(run_host(*dir_, photos, {"VIPSHOME=/opt/host-own-vips"}, TAVRO_LEAN_HOST));
}

// The worker is a child the host never sees: a host that reaps every child
// in its SIGCHLD handler, or ignores SIGCHLD, gets no signal and reaps
// nothing when the worker is started or killed, and its calls go on.
TEST_F(HostSafety, TheWorkerIsAChildTheHostNeverSees) {
    for (const char* how : {"handler", "ignore"}) {
        SCOPED_TRACE(how);
        expect_held_up(run_host(*dir_, {"sigchld", path("astronaut.jpg"), how}));
    }
}

// With the descriptors nearly used up the worker cannot be started, nor a
// call made to a running one: -2 with a line that says why; the next call tries again.
TEST_F(HostSafety, ADescriptorLimitFailsCallsWithTheirReason) {
    const HostRun run = run_host(*dir_, {"nofile", path("astronaut.jpg")});
    expect_held_up(run);
    EXPECT_EQ(run.out, "-2\n1\n-2\n1\n");
    EXPECT_EQ(run.err,
              "tavro_face_focus: Vision failed on astronaut.jpg: no socket for the worker: Too many open files\n"
              "tavro_face_focus: Vision failed on astronaut.jpg: no socket for the call: Too many open files\n");
}

// A thread cancelled inside a call ends as cancelled; the library goes on.
TEST_F(HostSafety, CancelledThreadsEndAndCallsGoOn) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime fails its own stack check while a cancelled
    // thread unwinds; the plain and ThreadSanitizer builds run the case.
    GTEST_SKIP() << "thread cancellation is not supported under AddressSanitizer";
#endif
    expect_held_up(run_host(*dir_, {"cancel", path("astronaut.jpg")}));
}

// A host that makes GLib warnings fatal is not ended by a decoder's warning
// about a broken file.
TEST_F(HostSafety, FatalWarningsDoNotEndTheHostOnABrokenFile) {
    const HostRun run =
        run_host(*dir_, {"call", path("truncated.jpg"), path("garbled.jpg")}, {"G_DEBUG=fatal-warnings"});
    expect_held_up(run);
    // The garbled one decodes with warnings only.
    EXPECT_TRUE(run.out == "-2\n-2\n" || run.out == "-2\n1\n") << run.out;
}

// A path is bytes: a name that is not UTF-8 is opened as it is, and its
// bytes are escaped in the line.
TEST_F(HostSafety, PathsThatAreNotUtf8AreOpened) {
    fs::copy_file(sample("astronaut.png"), file("old camera \xff\xfe.png"));
    fs::copy_file(file("truncated.jpg"), file("broken \xe9t\xe9.jpg"));
    const HostRun run = run_host(*dir_, {"call", path("old camera \xff\xfe.png"), path("broken \xe9t\xe9.jpg")});
    expect_held_up(run);
    EXPECT_EQ(run.out, "1\n-2\n");
    EXPECT_EQ(run.err, "tavro_face_focus: Vision failed on broken \\xe9t\\xe9.jpg: the image data is corrupt\n");
}

}  // namespace
