// Prints the cost of one RetinaFace run at the sizes the worker runs it
// (and at the model's own 640x640): the XNNPACK network's build time, median
// run time (the network alone and with its decoding) and, for the first
// size, the memory and peak RSS one built network adds, against OpenCV's dnn
// at one thread on the same rewritten model. Asserts nothing.
// Run it under `taskset -c N` for the one-core figures.
//
// usage: retinaface_bench [runs]   (default 15)
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "median.h"
#include "opened_image.h"
#include "test_images.h"
#include "worker/decode/image_formats.h"
#include "worker/faces/embedded_face_model.h"
#include "worker/faces/network_graph.h"
#include "worker/faces/retinaface_network.h"
#include "worker_cpu.h"

namespace {

using namespace tavro::worker;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median_ms(int runs, const std::function<void()>& call) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call();
        ms.push_back(ms_since(start));
    }
    return tavro::bench::median_of(ms);
}

double status_mb(const char* field) { return tavro::bench::status_kb("self", field) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    cv::setNumThreads(1);
    tavro::test::start_decoders();
    const tavro::test::OpenedImage file(tavro::test::sample("astronaut.png"));
    const DecodedImage decoded = decode_working_image_of_any_format(file.descriptor(), 1500);
    if (!decoded.rgb) return 1;
    retinaface_graph();  // read once per process, not counted in a network

    const cv::Size sizes[] = {{1504, 1024}, {640, 448}, {640, 640}};
    for (const cv::Size size : sizes) {
        cv::Mat rgb;
        cv::resize(*decoded.rgb, rgb, size, 0, 0, cv::INTER_LINEAR);
        const double peak_before = status_mb("VmHWM"), rss_before = status_mb("VmRSS");
        auto network = std::make_unique<RetinaFaceNetwork>();
        auto start = Clock::now();
        network->forward(rgb);
        const double first = ms_since(start);
        const double peak_after = status_mb("VmHWM"), rss_after = status_mb("VmRSS");
        const double forward = median_ms(runs, [&] { network->forward(rgb); });
        const double detect = median_ms(runs, [&] { network->detect(rgb); });
        network.reset();
        std::printf("RetinaFace %dx%d on XNNPACK: build and first run %.1f ms, run %.1f ms, with decoding %.1f ms",
                    size.width, size.height, first, forward, detect);
        // Later networks reuse the heap the first one freed.
        if (size == sizes[0])
            std::printf("; the network holds %.0f MB (peak RSS +%.0f MB)", rss_after - rss_before,
                        peak_after - peak_before);
        std::printf("\n");
    }

    const auto model = embedded_retinaface_model();
    cv::dnn::Net reference = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
    for (const cv::Size size : sizes) {
        cv::Mat rgb;
        cv::resize(*decoded.rgb, rgb, size, 0, 0, cv::INTER_LINEAR);
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1 / 128.0, {}, cv::Scalar::all(127.5), false, false, CV_32F);
        const std::vector<std::string> names = {"scores_32", "boxes_32", "eyes_32", "scores_16", "boxes_16",
                                                "eyes_16",   "scores_8", "boxes_8", "eyes_8"};
        std::vector<cv::Mat> outputs;
        const auto run = [&] {
            reference.setInput(blob);
            reference.forward(outputs, names);
        };
        run();
        std::printf("RetinaFace %dx%d on OpenCV's dnn, one thread: run %.1f ms\n", size.width, size.height,
                    median_ms(runs, run));
    }
    return 0;
}
