// Prints RetinaFace's face candidates on image files with the two checks the
// worker has for them, for tuning how candidates are confirmed. Each path
// read from standard input (one a line) is decoded as the worker decodes it
// (the 1500 px working image) and searched by RetinaFace as the worker
// searches it (tiles of a fine copy and a coarse run), or with --long-edge
// over the whole image scaled to that long edge (INTER_AREA when it shrinks,
// INTER_LINEAR when it grows); every candidate of face probability 0.3 or
// more (after its NMS) is checked on the working image by the HOG check and
// the landmark model. Images run on several threads of this process, each
// with its own models (the worker's search shares the process's pooled
// networks); lines come out in the input's order. Asserts nothing.
//
// usage: face_candidates_dump [--long-edge N] [--threads N] < paths
//   (defaults: the worker's search, 6 threads)
//
// One line per candidate, fields split by tabs:
//   path  working-width  working-height  x  y  width  height  probability
//   hog-margin  presence  first-eye-x  first-eye-y  second-eye-x  second-eye-y
// box and eyes in working-image pixels; hog-margin is dlib's best score in
// the HOG check's crop less its threshold ("none" below -2; the check
// confirms at hog_threshold_adjust(...) and up), presence the landmark
// model's face presence. An image without candidates gives its path and size
// alone; one that cannot be decoded a line on standard error.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "opened_image.h"
#include "worker/decode/image_formats.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/retinaface_network.h"
#include "worker/faces/retinaface_search.h"

namespace {

using namespace tavro::worker;

constexpr int kWorkingLongEdge = 1500;  // the detector's

struct Options {
    int long_edge = 0;  // the worker's own search
    int threads = 6;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const int value = std::atoi(argv[++i]);
        if (value < 0 || (value == 0 && arg != "--long-edge")) return std::nullopt;
        if (arg == "--long-edge") options.long_edge = value;
        else if (arg == "--threads") options.threads = value;
        else return std::nullopt;
    }
    return options;
}

std::string number(double value, const char* format = "%.2f") {
    if (!std::isfinite(value)) return "none";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// RetinaFace over the whole image scaled to `long_edge`, in its pixels.
std::vector<FaceCandidate> whole_image_candidates(const cv::Mat& rgb, int long_edge, RetinaFaceNetwork& network) {
    const double scale = static_cast<double>(long_edge) / std::max(rgb.cols, rgb.rows);
    cv::Mat searched = rgb;
    if (scale != 1) {
        const cv::Size size(std::max(1, static_cast<int>(std::lround(rgb.cols * scale))),
                            std::max(1, static_cast<int>(std::lround(rgb.rows * scale))));
        cv::resize(rgb, searched, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    std::vector<FaceCandidate> candidates = network.detect(searched);
    for (FaceCandidate& candidate : candidates) {
        candidate.box = cv::Rect2d(candidate.box.x / scale, candidate.box.y / scale, candidate.box.width / scale,
                                   candidate.box.height / scale);
        candidate.first_eye /= scale;
        candidate.second_eye /= scale;
    }
    return candidates;
}

// The lines of one image, or the decoder's error.
struct Dumped {
    std::string lines;
    std::string error;
};

Dumped dump(const std::string& path, int long_edge, DetectorModels& models, RetinaFaceNetwork& network) {
    const tavro::test::OpenedImage file(path);
    if (file.descriptor() < 0) return {"", "cannot be opened"};
    const DecodedImage decoded = decode_working_image_of_any_format(file.descriptor(), kWorkingLongEdge);
    if (!decoded.rgb) return {"", decoded.error};
    const cv::Mat& rgb = *decoded.rgb;

    const std::string image = path + "\t" + std::to_string(rgb.cols) + "\t" + std::to_string(rgb.rows);
    Dumped out;
    DetectorWorkers workers(0);  // this thread does all the runs
    const std::vector<FaceCandidate> candidates =
        long_edge > 0 ? whole_image_candidates(rgb, long_edge, network) : retinaface_search(rgb, models, workers);
    for (const FaceCandidate& candidate : candidates) {
        const double margin = models.verifier().margin(rgb, candidate);
        const double presence = models.landmarks().presence(rgb, candidate);
        out.lines += image;
        for (const double value : {candidate.box.x, candidate.box.y, candidate.box.width, candidate.box.height})
            out.lines += "\t" + number(value, "%.1f");
        out.lines += "\t" + number(candidate.score, "%.4f") + "\t" + number(margin, "%.3f") + "\t" +
                     number(presence, "%.6f");
        for (const double value : {candidate.first_eye.x, candidate.first_eye.y, candidate.second_eye.x,
                                   candidate.second_eye.y})
            out.lines += "\t" + number(value, "%.1f");
        out.lines += "\n";
    }
    if (out.lines.empty()) out.lines = image + "\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: face_candidates_dump [--long-edge N] [--threads N] < paths\n");
        return 2;
    }
    cv::setNumThreads(1);  // as the worker runs OpenCV: the images are spread over threads instead
    tavro::test::start_decoders();
    build_hog_detector();
    std::vector<std::string> paths;
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty()) paths.push_back(line);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::optional<Dumped>> results(paths.size());
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::jthread> threads;
    for (int t = 0; t < std::min<int>(options->threads, static_cast<int>(paths.size())); ++t) {
        threads.emplace_back([&] {
            DetectorModels models;
            RetinaFaceNetwork network;  // for --long-edge
            for (std::size_t i; (i = next++) < paths.size();) {
                Dumped dumped;
                try {
                    dumped = dump(paths[i], options->long_edge, models, network);
                } catch (const std::exception& e) {
                    dumped = {"", e.what()};
                }
                const std::lock_guard lock(mutex);
                results[i] = std::move(dumped);
                done.notify_all();
            }
        });
    }
    std::size_t failed = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return results[i].has_value(); });
        const Dumped dumped = std::move(*results[i]);
        results[i].reset();
        lock.unlock();
        if (!dumped.error.empty()) {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", paths[i].c_str(), dumped.error.c_str());
        }
        std::fputs(dumped.lines.c_str(), stdout);
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "face_candidates_dump: %zu images (%zu not decoded) in %.1f s on %d threads, long edge %d\n",
                 paths.size(), failed, seconds, options->threads, options->long_edge);
    return 0;
}
