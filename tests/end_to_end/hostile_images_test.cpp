// Hostile input through the built library: every case ends with a result code,
// in bounded memory and time, never with a crash or a hang. Each call runs in
// a process of its own (face_focus_probe), so that its peak memory is its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hang_limit.h"
#include "hostile_fixtures.h"
#include "photo_fixtures.h"
#include "test_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tavro::test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Shadow memory and the allocator's quarantine come on top of the library's
// own use; the bound still catches a bomb that decodes.
constexpr long kMaxPeakRssKb = 1200 * 1024;
#else
// About 190 MB of it is the process with the detector's models, built once
// on up to eight threads; a streamed panorama adds 70-90 MB.
constexpr long kMaxPeakRssKb = 300 * 1024;
#endif
// Only catches a hang; the speed of the detector is the benchmark's business.
// Each probe starts a worker, which builds its models before the first call
// (tens of seconds on a loaded machine, more under the sanitizers), and the
// library ends a stuck call itself within its start and call limits (60 s
// each): the limit here lies above both, so that such a call shows as the
// library's -2 rather than as a hang.
constexpr int kHangLimitMs = 150000;

struct ProbeRun {
    bool finished = false;  // false: killed at the hang limit
    int exit_status = -1;   // the probe's exit code, or -1 when a signal ended it
    int result = 0;
    double x = 0, y = 0;
    std::string stderr_text;
    long peak_rss_kb = 0;
    double seconds = 0;
};

// Runs the probe on `path`, waits at most the hang limit, and reads its
// output: the result, the point and its peak memory.
ProbeRun run_probe(const ScratchDir& dir, const fs::path& path) {
    const fs::path out = dir.file("probe.out");
    const fs::path err = dir.file("probe.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = TAVRO_FACE_FOCUS_PROBE;
    std::string argument = path.string();
    char* argv[] = {program.data(), argument.data(), nullptr};

    ProbeRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the probe: " << spawned;
        return run;
    }

    const EndedProcess ended = wait_within(pid, kHangLimitMs);
    run.finished = ended.finished;
    const int status = ended.status;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    const std::string printed = read_bytes(out);
    if (std::sscanf(printed.c_str(), "%d %lf %lf %ld", &run.result, &run.x, &run.y, &run.peak_rss_kb) != 4)
        run.exit_status = -1;
    run.stderr_text = read_bytes(err);
    return run;
}

struct HostileCase {
    std::string name;
    // Makes the file (or other thing) to call the library on, in `dir`.
    std::function<fs::path(const ScratchDir& dir)> make;
    std::set<int> allowed;  // the result codes that are sound for the case
};

fs::path made(const fs::path& path, const std::function<void(const fs::path&)>& write) {
    write(path);
    return path;
}

// A small picture with a face, as camera RAW in `options`' layout.
fs::path raw_file(const ScratchDir& dir, const std::string& name, DngOptions options) {
    const fs::path path = dir.file(name);
    write_face_composite(dir.file("raw-scene.jpg"), 1600, 1200, {{600, 300, 200}});
    write_dng(read_rgb(dir.file("raw-scene.jpg")), options, path);
    return path;
}

fs::path truncated(const fs::path& path, double kept) {
    const std::string bytes = read_bytes(path);
    write_bytes(path, bytes.substr(0, static_cast<std::size_t>(bytes.size() * kept)));
    return path;
}

std::vector<HostileCase> hostile_cases() {
    return {
        {"ordinary photo, for reference",
         [](const ScratchDir&) { return sample("astronaut.png"); }, {1}},
        {"PNG bomb 100000 x 100000",
         [](const ScratchDir& d) {
             return made(d.file("bomb.png"), [](const fs::path& p) { write_png_bomb(p, 100000, 100000); });
         },
         {-2}},
        {"JPEG claiming 65500 x 65500",
         [](const ScratchDir& d) {
             return made(d.file("bomb.jpg"),
                         [](const fs::path& p) { write_jpeg_claiming(p, 65500, 65500, false); });
         },
         {-2}},
        {"progressive JPEG, 65500 x 65500",
         [](const ScratchDir& d) {
             return made(d.file("bomb-progressive.jpg"),
                         [](const fs::path& p) { write_jpeg_claiming(p, 65500, 65500, true); });
         },
         {-2}},
        {"progressive JPEG, 16384 x 16384",
         [](const ScratchDir& d) {
             return made(d.file("big-progressive.jpg"),
                         [](const fs::path& p) { write_jpeg_claiming(p, 16384, 16384, true); });
         },
         {-2}},
        {"baseline JPEG, 16384 x 16384",
         [](const ScratchDir& d) {
             return made(d.file("big-baseline.jpg"),
                         [](const fs::path& p) { write_jpeg_claiming(p, 16384, 16384, false); });
         },
         {0, -2}},
        {"GIF claiming 8192 x 8192",
         [](const ScratchDir& d) {
             return made(d.file("big.gif"), [](const fs::path& p) { write_gif_claiming(p, 8192, 8192); });
         },
         {-2}},
        {"1 x 1 PNG",
         [](const ScratchDir& d) {
             return made(d.file("dot.png"), [](const fs::path& p) { write_grey_image(p, 1, 1); });
         },
         {0}},
        {"1 x 1 JPEG",
         [](const ScratchDir& d) {
             return made(d.file("dot.jpg"), [](const fs::path& p) { write_grey_image(p, 1, 1); });
         },
         {0}},
        {"60000 x 10 PNG panorama",
         [](const ScratchDir& d) {
             return made(d.file("strip.png"), [](const fs::path& p) { write_grey_image(p, 60000, 10); });
         },
         {0}},
        {"60000 x 10 JPEG panorama",
         [](const ScratchDir& d) {
             return made(d.file("strip.jpg"), [](const fs::path& p) { write_grey_image(p, 60000, 10); });
         },
         {0}},
        {"10 x 60000 JPEG, standing",
         [](const ScratchDir& d) {
             return made(d.file("column.jpg"), [](const fs::path& p) { write_grey_image(p, 10, 60000); });
         },
         {0}},
        {"60 KB EXIF block",
         [](const ScratchDir& d) {
             return made(d.file("exif.jpg"),
                         [](const fs::path& p) { write_jpeg_with_app1(p, exif_with_long_description(60000)); });
         },
         {0}},
        {"60 KB malformed EXIF block",
         [](const ScratchDir& d) {
             return made(d.file("bad-exif.jpg"),
                         [](const fs::path& p) { write_jpeg_with_app1(p, malformed_exif(60000)); });
         },
         {0}},
        {"raw claiming 60000 x 60000",
         [](const ScratchDir& d) {
             DngOptions o;
             o.claimed_width = o.claimed_height = 60000;
             return raw_file(d, "huge.dng", o);
         },
         {-2}},
        {"raw claiming 16000 x 16000",
         [](const ScratchDir& d) {
             DngOptions o;
             o.claimed_width = o.claimed_height = 16000;
             return raw_file(d, "large.dng", o);
         },
         {-2}},
        {"raw cut off at 60%",
         [](const ScratchDir& d) { return truncated(raw_file(d, "cut.dng", dng(DngLayout::RawFirst)), 0.6); }, {-1, -2}},
        {"raw, lossless tiles, cut at 60%",
         [](const ScratchDir& d) {
             return truncated(raw_file(d, "cut-tiles.dng", dng(DngLayout::RawFirst, 14, true, 1)), 0.6);
         },
         {-1, -2}},
        {"raw, preview not a JPEG",
         [](const ScratchDir& d) {
             DngOptions o = dng(DngLayout::ThumbnailFirst);
             o.preview_jpeg = std::string(200000, '\x5a');
             return raw_file(d, "no-jpeg-preview.dng", o);
         },
         {1}},
        {"raw, preview claiming 65500^2",
         [](const ScratchDir& d) {
             write_jpeg_claiming(d.file("huge-preview.jpg"), 65500, 65500, true);
             DngOptions o = dng(DngLayout::ThumbnailFirst);
             o.preview_jpeg = read_bytes(d.file("huge-preview.jpg"));
             return raw_file(d, "huge-preview.dng", o);
         },
         {1}},
        {"20000 x 15000 striped TIFF",
         [](const ScratchDir& d) {
             write_streamed_panorama(d.file("pano.tif"), "[compression=deflate]", 20000, 15000, 9000, 6000, 1200);
             return d.file("pano.tif");
         },
         {1}},
        {"20000 x 15000 JPEG",
         [](const ScratchDir& d) {
             write_streamed_panorama(d.file("pano.jpg"), "[Q=70]", 20000, 15000, 9000, 6000, 1200);
             return d.file("pano.jpg");
         },
         {1}},
        {"30000 x 10000 JPEG",
         [](const ScratchDir& d) {
             write_streamed_panorama(d.file("wide.jpg"), "[Q=70]", 30000, 10000, 20000, 3000, 1500);
             return d.file("wide.jpg");
         },
         {1}},
        {"30000 x 10000 PNG",
         [](const ScratchDir& d) {
             write_streamed_panorama(d.file("wide.png"), "[compression=1]", 30000, 10000, 20000, 3000, 1500);
             return d.file("wide.png");
         },
         {1}},
        {"FIFO with no writer",
         [](const ScratchDir& d) {
             const fs::path fifo = d.file("pipe.jpg");
             if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
             return fifo;
         },
         {-1}},
        {"symlink to a FIFO",
         [](const ScratchDir& d) {
             const fs::path fifo = d.file("pipe");
             if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
             fs::create_symlink(fifo, d.file("pipe-link.png"));
             return d.file("pipe-link.png");
         },
         {-1}},
        {"symlink to a photo",
         [](const ScratchDir& d) {
             fs::create_symlink(sample("astronaut.png"), d.file("photo-link.png"));
             return d.file("photo-link.png");
         },
         {1}},
        {"directory",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("folder.jpg"));
             return d.file("folder.jpg");
         },
         {-1}},
        {"/dev/zero", [](const ScratchDir&) { return fs::path("/dev/zero"); }, {-1}},
        {"path of 4096 bytes",
         [](const ScratchDir&) {
             std::string path = "/";
             while (path.size() < PATH_MAX) path += "a/";
             path.resize(PATH_MAX);
             return fs::path(path);
         },
         {-1}},
        {"component longer than NAME_MAX",
         [](const ScratchDir& d) { return d.file(std::string(NAME_MAX + 1, 'n') + ".jpg"); }, {-1}},
    };
}

TEST(HostileImages, EachEndsWithAResultCodeInBoundedMemoryAndTime) {
    ScratchDir dir;
    std::printf("%-34s %6s %12s %9s\n", "case", "result", "peak RSS MB", "seconds");
    for (const HostileCase& hostile : hostile_cases()) {
        SCOPED_TRACE(hostile.name);
        const fs::path path = hostile.make(dir);
        const ProbeRun run = run_probe(dir, path);
        // Large fixtures go as soon as they are used.
        if (path.parent_path() == dir.file("")) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        std::printf("%-34s %6d %12.1f %9.2f\n", hostile.name.c_str(), run.result, run.peak_rss_kb / 1024.0,
                    run.seconds);
        std::fflush(stdout);

        if (!run.finished) {
            ADD_FAILURE() << "no answer within " << kHangLimitMs / 1000 << " s";
            continue;
        }
        if (run.exit_status != 0) {
            ADD_FAILURE() << "the probe crashed; its stderr: " << run.stderr_text;
            continue;
        }
        EXPECT_TRUE(hostile.allowed.count(run.result)) << "result " << run.result;
        EXPECT_LT(run.peak_rss_kb, kMaxPeakRssKb);
        if (run.result == -2) {
            const std::string prefix =
                "tavro_face_focus: Vision failed on " + path.filename().string() + ": ";
            EXPECT_EQ(run.stderr_text.rfind(prefix, 0), 0u) << run.stderr_text;
            EXPECT_EQ(run.stderr_text.find('\n'), run.stderr_text.size() - 1) << run.stderr_text;
        } else {
            EXPECT_EQ(run.stderr_text, "");
        }
    }
}

// Inputs the fuzzer found, kept as files, with the result each must give.
TEST(HostileImages, FuzzerFindingsStayFixed) {
    const std::map<std::string, std::set<int>> expected = {
        // A GIF header claiming 18432 x 20543 made the decoder allocate gigabytes.
        {"gif-claiming-18432x20543.gif", {-2}},
        // Broken frame data: a failure, never "no faces". Through libvips' thread
        // pool the error was sometimes lost, which gave 0.
        {"gif-invalid-frame-data.gif", {-2}},
    };
    ScratchDir dir;
    std::size_t seen = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(TAVRO_REGRESSIONS_DIR)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto row = expected.find(name);
        if (row == expected.end()) {
            ADD_FAILURE() << "a regression file without an expected result";
            continue;
        }
        ++seen;
        const ProbeRun run = run_probe(dir, entry.path());
        std::printf("%-34s %6d %12.1f %9.2f\n", name.c_str(), run.result, run.peak_rss_kb / 1024.0, run.seconds);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
        EXPECT_TRUE(row->second.count(run.result)) << "result " << run.result;
        EXPECT_LT(run.peak_rss_kb, kMaxPeakRssKb);
    }
    EXPECT_EQ(seen, expected.size()) << "every expected file is there";
}

}  // namespace
