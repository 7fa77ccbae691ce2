// Prints figures for tavro_face_focus: the worker from a fresh host's side
// (first call, host memory, round trip), median wall and mean CPU
// milliseconds per call (host and worker) and peak RSS on one thread, calls per second on 1, 2 and 4
// threads, the naive path (full decode, same detector) against the library's,
// the CPU of each stage of a call, the RAW files, then recall and false faces
// on the report half of the evaluation set (the half the thresholds were not
// tuned on), and the shared labelled photos' report half (kept outside the
// repository, in ../shared/face-photos) per kind. Asserts nothing.
// Run it under `taskset -c N` for the one-core figures.
//
// usage: face_focus_bench [runs] [evaluation-set-dir | --no-eval]
//        face_focus_bench --recall-only evaluation-set-dir [report | tuning | all]
//        face_focus_bench --photos [report | tuning | all]  (the shared photos alone)
//        face_focus_bench --stages-only [runs]   (the CPU of each stage alone)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "face_recall.h"
#include "photo_scores.h"
#include "opened_image.h"
#include "photo_fixtures.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/face_detector_naive.h"
#include "worker/faces/retinaface_search.h"
#include "worker/faces/tiled_face_search.h"
#include "worker/decode/image_formats.h"
#include "tavro_vision.h"
#include "test_images.h"
#include "median.h"
#include "worker_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

using tavro::bench::median_of;

double median_ms(int runs, const std::function<void()>& call) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median_of(std::move(ms));
}

// CPU time of every thread of the process and of its worker, in milliseconds.
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime) + tavro::bench::workers_cpu_ms();
}

double calls_per_second(const std::string& file, int threads, int calls_per_thread) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < calls_per_thread; ++i) {
                double x, y;
                tavro_face_focus(file.c_str(), &x, &y);
            }
        });
    }
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return threads * calls_per_thread / seconds;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Grain that makes the 6000x4000 JPEG about as large as a camera's (~7 MB).
constexpr double kGrainSigma = 5.0;

struct Subject {
    std::string label;
    std::string file;
};

double cpu_seconds() { return process_cpu_ms() / 1e3; }

// Camera RAW beside the JPEG of the same 24 megapixels: a DNG with a
// full-size JPEG preview (the fast path) and DNGs without one (half-size
// development). Wall and CPU time (all threads) per call, in turns.
std::vector<Subject> raw_subjects(const tavro::test::ScratchDir& dir) {
    return {
        {"24-MP DNG, JPEG preview", dir.file("preview.dng").string()},
        {"24-MP DNG, no preview, uncompressed", dir.file("raw.dng").string()},
        {"24-MP DNG, no preview, lossless JPEG", dir.file("lossless.dng").string()},
    };
}

// Written by the child that writes the other files, before the library starts its threads.
void write_raw_subjects(const std::filesystem::path& jpeg, const std::vector<Subject>& raws) {
    using namespace tavro::test;
    const RgbPicture picture = read_rgb(jpeg);
    write_dng(picture, dng(DngLayout::ThumbnailFirst, 14), raws[0].file);
    write_dng(picture, dng(DngLayout::RawFirst, 14), raws[1].file);
    write_dng(picture, dng(DngLayout::RawFirst, 14, true), raws[2].file);
}

void raw_section(int runs, const std::filesystem::path& jpeg, const std::vector<Subject>& raws) {
    double x = 0, y = 0;
    std::vector<Subject> subjects = {{"6000x4000 JPEG", jpeg.string()}};
    subjects.insert(subjects.end(), raws.begin(), raws.end());
    std::vector<std::vector<double>> wall(subjects.size()), cpu(subjects.size());
    for (const Subject& s : subjects) tavro_face_focus(s.file.c_str(), &x, &y);
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            const double cpu_start = cpu_seconds();
            wall[k].push_back(median_ms(1, [&] { tavro_face_focus(subjects[k].file.c_str(), &x, &y); }));
            cpu[k].push_back((cpu_seconds() - cpu_start) * 1e3);
        }
    }
    const double jpeg_ms = median_of(wall[0]);
    for (std::size_t k = 0; k < subjects.size(); ++k) {
        const double ms = median_of(wall[k]);
        std::printf("%s (%.1f MB): median %.1f ms per call, CPU %.1f ms (all threads), %.2fx the JPEG, faces %d\n",
                    subjects[k].label.c_str(), std::filesystem::file_size(subjects[k].file) / 1e6, ms,
                    median_of(cpu[k]), ms / jpeg_ms, tavro_face_focus(subjects[k].file.c_str(), &x, &y));
    }
}

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double mean_thread_cpu_ms(int runs, const std::function<void()>& step) {
    const double start = thread_cpu_ms();
    for (int i = 0; i < runs; ++i) step();
    return (thread_cpu_ms() - start) / runs;
}

// Each stage of a call run alone on this thread with no workers, so that the
// figures add up to the one-core CPU of a call: decoding to the working
// size, scaling the tiles, the network runs, the HOG checks and the landmark
// model's checks of the candidates HOG refuses or does not see, and
// RetinaFace's search and checks.
void stage_section(int runs, const std::string& file) {
    using namespace tavro::worker;
    constexpr int kWorkingLongEdge = 1500;  // the detector's
    tavro::test::start_decoders();
    const tavro::test::OpenedImage opened(file);
    DecodedImage decoded;
    const double decode = mean_thread_cpu_ms(
        runs, [&] { decoded = decode_working_image_of_any_format(opened.descriptor(), kWorkingLongEdge); });
    if (!decoded.rgb) {
        std::printf("stages: the file could not be decoded: %s\n", decoded.error.c_str());
        return;
    }
    const cv::Mat& rgb = *decoded.rgb;
    const std::vector<SearchTile> tiles = lay_out_tiles(rgb.size());
    std::vector<cv::Mat> inputs(tiles.size());
    cv::Mat half(rgb.rows / 2, rgb.cols / 2, CV_8UC3);
    const double resize = mean_thread_cpu_ms(runs, [&] {
        halve_rows(rgb, half, 0, half.rows);
        for (std::size_t i = 0; i < tiles.size(); ++i) scale_tile(rgb, half, tiles[i], inputs[i]);
    });
    DetectorModels models;
    BlazeFaceNetwork& network = models.network();
    const double net = mean_thread_cpu_ms(runs, [&] {
        for (const cv::Mat& input : inputs) network.detect(input, 0.25);
    });
    DetectorWorkers no_workers(0);
    const std::vector<FaceCandidate> candidates = search_faces(rgb, models, no_workers);
    HogFaceVerifier& verifier = models.verifier();
    // HOG sees the stronger candidates, the landmark model those it refuses and the weaker ones.
    std::vector<FaceCandidate> strong, second;
    for (const FaceCandidate& candidate : candidates) {
        if (candidate.score >= kHogCheckScore) strong.push_back(candidate);
        if (candidate.score < kHogCheckScore || !verifier.confirms(rgb, candidate)) second.push_back(candidate);
    }
    const double hog = mean_thread_cpu_ms(runs, [&] {
        for (const FaceCandidate& candidate : strong) verifier.confirms(rgb, candidate);
    });
    FaceLandmarkCheck& landmarks = models.landmarks();
    const double landmark = mean_thread_cpu_ms(runs, [&] {
        for (const FaceCandidate& candidate : second) landmarks.presence(rgb, candidate);
    });
    // RetinaFace's copies and runs, then both checks of each candidate it may confirm (an upper bound).
    const double retina = mean_thread_cpu_ms(runs, [&] { retinaface_search(rgb, models, no_workers); });
    std::vector<FaceCandidate> checked;
    for (const FaceCandidate& candidate : retinaface_search(rgb, models, no_workers))
        if (candidate.score >= kRetinaFaceCheckScore) checked.push_back(candidate);
    const double retina_checks = mean_thread_cpu_ms(runs, [&] {
        for (const FaceCandidate& candidate : checked) {
            verifier.margin(rgb, candidate);
            landmarks.presence(rgb, candidate);
        }
    });
    const std::size_t retina_tiles = lay_out_retinaface_tiles(retinaface_fine_size(rgb.size())).size();
    std::printf("stages, one thread, CPU ms per call: decode %.1f, tile resizes %.1f (%zu tiles), network %.1f, "
                "HOG check %.1f (%zu candidates), landmark check %.1f (%zu candidates), RetinaFace %.1f (%zu tiles "
                "and a coarse run), its checks %.1f (%zu candidates), sum %.1f\n",
                decode, resize, tiles.size(), net, hog, strong.size(), landmark, second.size(), retina,
                retina_tiles,
                retina_checks, checked.size(), decode + resize + net + hog + landmark + retina + retina_checks);
}

// Lists the shared photos with their halves and scores those of `half`.
bool photo_section(const std::string& half) {
    if (!std::filesystem::exists(std::filesystem::path(TAVRO_PHOTOS_DIR) / "labels.json")) {
        std::printf("no labelled photos in %s\n", TAVRO_PHOTOS_DIR);
        return false;
    }
    const std::filesystem::path list = std::filesystem::path(TAVRO_EVAL_SET_DIR).parent_path() / "face-photos.tsv";
    const std::string command = std::string(TAVRO_PYTHON3) + " " + TAVRO_EVAL_SET_SCRIPT + " --photos '" +
                                TAVRO_PHOTOS_DIR + "' '" + list.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::printf("the photo list could not be written\n");
        return false;
    }
    return tavro::bench::print_photo_scores(list, half);
}

bool eval_set_current(const std::filesystem::path& dir) {
    std::error_code error;
    const auto labels = std::filesystem::last_write_time(dir / "labels.tsv", error);
    return !error && labels >= std::filesystem::last_write_time(TAVRO_EVAL_SET_SCRIPT);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--recall-only")
        return tavro::bench::print_recall(argv[2], argc == 4 ? argv[3] : "report") ? 0 : 1;
    if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--photos")
        return photo_section(argc == 3 ? argv[2] : "report") ? 0 : 1;
    const bool stages_only = argc > 1 && std::string(argv[1]) == "--stages-only";
    if (stages_only) cv::setNumThreads(1);
    const int runs = stages_only ? (argc > 2 ? std::max(1, std::atoi(argv[2])) : 9)
                                 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 9);
    const std::string eval_arg = stages_only ? "--no-eval" : argc > 2 ? argv[2] : "";
    // The worker is found by the process group for its CPU figures.
    setpgid(0, 0);
    tavro::test::ScratchDir dir;
    // The evaluation set takes minutes to write: it is kept in the build
    // directory and written again only when the script that makes it changed.
    const std::filesystem::path eval_dir = eval_arg.empty() ? TAVRO_EVAL_SET_DIR : eval_arg;
    const bool write_eval_set = eval_arg.empty() && !eval_set_current(eval_dir);
    const auto large = dir.file("group-6000x4000.jpg");
    const auto small = dir.file("group-1mp.png");
    // A child process writes the files, so that the peak RSS figures below
    // count only the library's memory.
    const pid_t writer = fork();
    if (writer == 0) {
        try {
            tavro::test::write_face_composite(large, 6000, 4000,
                                              {{500, 600, 700}, {3000, 500, 500}, {2200, 2400, 350},
                                               {4800, 2600, 150}, {1200, 3000, 120}},
                                              kGrainSigma);
            tavro::test::write_face_composite(small, 1224, 816, {{100, 150, 150}, {700, 100, 110}, {500, 500, 60}});
            write_raw_subjects(large, raw_subjects(dir));
            if (write_eval_set) {
                std::filesystem::remove(eval_dir / "labels.tsv");
                const std::string command = std::string(TAVRO_PYTHON3) + " " + TAVRO_EVAL_SET_SCRIPT + " '" +
                                            eval_dir.string() + "'";
                if (std::system(command.c_str()) != 0) throw std::runtime_error("the evaluation set failed");
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the test images could not be written\n");
        return 1;
    }
    if (stages_only) {
        stage_section(runs, large.string());
        return 0;
    }
    const std::vector<Subject> subjects = {{"6000x4000 JPEG", large.string()}, {"1-MP PNG", small.string()}};
    for (const Subject& s : subjects)
        std::printf("%s: %.1f MB file\n", s.label.c_str(), std::filesystem::file_size(s.file) / 1e6);
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) std::printf("CPUs this process may use: %d\n", CPU_COUNT(&cpus));

    // The worker from the host's side, in a fresh process: its first call,
    // its memory, CPU of host and worker per call, and the messages' cost.
    {
        std::fflush(stdout);
        const std::string command = std::string(TAVRO_FIRST_CALL_PROBE) + " '" + TAVRO_LIBRARY_FILE + "' '" +
                                    large.string() + "' " + std::to_string(runs);
        if (std::system(command.c_str()) != 0) std::printf("the first-call probe failed\n");
    }

    // The stages below run in this process as the worker runs OpenCV: one
    // thread of its own, the detector's threads spreading the work.
    cv::setNumThreads(1);

    // This process's first call starts its worker, which builds every
    // thread's detectors.
    double x = 0, y = 0;
    const double first_cpu_start = process_cpu_ms();
    int first_faces = 0;
    const double first_wall = median_ms(1, [&] { first_faces = tavro_face_focus(subjects[0].file.c_str(), &x, &y); });
    std::printf("first call of the process (%s): %.1f ms wall, %.1f ms CPU (all threads)\n", subjects[0].label.c_str(),
                first_wall, process_cpu_ms() - first_cpu_start);
    // Warm-up gives the library's worker threads time to settle, so that the
    // medians measure calls.
    std::printf("faces found: %s %d, %s %d\n", subjects[0].label.c_str(), first_faces, subjects[1].label.c_str(),
                tavro_face_focus(subjects[1].file.c_str(), &x, &y));
    for (int i = 0; i < 3; ++i) {
        for (const Subject& s : subjects) tavro_face_focus(s.file.c_str(), &x, &y);
    }

    for (const Subject& s : subjects) {
        const double cpu_before = process_cpu_ms();
        const double ms = median_ms(runs, [&] { tavro_face_focus(s.file.c_str(), &x, &y); });
        const double cpu = (process_cpu_ms() - cpu_before) / runs;
        std::printf("%s: median %.1f ms wall, mean %.1f ms CPU per call\n", s.label.c_str(), ms, cpu);
    }
    std::printf("peak RSS (library path, 1 thread): %.1f MB\n", peak_rss_mb());

    // The detectors belong to the library's own threads, so a host that
    // calls from a new thread each time pays only for the thread.
    for (const Subject& s : subjects) {
        const double cpu_before = process_cpu_ms();
        const double reused = median_ms(runs, [&] { tavro_face_focus(s.file.c_str(), &x, &y); });
        const double cpu_reused = (process_cpu_ms() - cpu_before) / runs;
        const double cpu_between = process_cpu_ms();
        const double fresh = median_ms(runs, [&] {
            std::thread([&] { tavro_face_focus(s.file.c_str(), &x, &y); }).join();
        });
        const double cpu_fresh = (process_cpu_ms() - cpu_between) / runs;
        std::printf("%s: per call from a reused thread %.1f ms (CPU %.1f ms, all cores), from a new thread "
                    "%.1f ms (CPU %.1f ms), %.2fx\n",
                    s.label.c_str(), reused, cpu_reused, fresh, cpu_fresh, fresh / reused);
    }

    for (const Subject& s : subjects) {
        std::printf("%s: calls per second: 1 thread %.1f, 2 threads %.1f, 4 threads %.1f\n", s.label.c_str(),
                    calls_per_second(s.file, 1, runs), calls_per_second(s.file, 2, runs),
                    calls_per_second(s.file, 4, runs));
    }
    // Measured before the naive path runs, which keeps full-size images in memory.
    std::printf("peak RSS (library path, up to 4 threads): %.1f MB\n", peak_rss_mb());

    // The two paths take turns, so that a machine whose speed drifts over the
    // run slows both alike.
    for (const Subject& s : subjects) {
        const tavro::test::OpenedImage file(s.file);
        tavro::test::start_decoders();
        tavro::worker::search_faces_at_full_size(file.descriptor());
        std::vector<double> library, naive;
        for (int i = 0; i < runs; ++i) {
            library.push_back(median_ms(1, [&] { tavro_face_focus(s.file.c_str(), &x, &y); }));
            naive.push_back(
                median_ms(1, [&] { tavro::worker::search_faces_at_full_size(file.descriptor()); }));
        }
        const double library_median = median_of(library);
        const double naive_median = median_of(naive);
        std::printf("%s, taking turns: median %.1f ms per call, naive path %.1f ms, %.2fx faster\n", s.label.c_str(),
                    library_median, naive_median, naive_median / library_median);
    }
    std::printf("peak RSS (after the naive path): %.1f MB\n", peak_rss_mb());

    raw_section(runs, large, raw_subjects(dir));
    // Last: its models would count in the peak RSS figures.
    stage_section(runs, large.string());

    if (eval_arg != "--no-eval") {
        std::printf("evaluation set %s:\n", eval_dir.c_str());
        if (!tavro::bench::print_recall(eval_dir, "report")) std::printf("no labels found\n");
        photo_section("report");
    }
    return 0;
}
