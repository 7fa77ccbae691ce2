// The worker threads give each job the result the caller's own models give,
// in order, and never share a thread's models.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "worker/faces/blazeface_decoding.h"
#include "worker/faces/blazeface_network.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/decode/vips/vips_runtime.h"
#include "opened_image.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro::worker;

const fs::path kSamples = TAVRO_SAMPLES_DIR;
// The serial reference and the workers' jobs must use the same threshold, or their lists of finds
// would differ in length.
constexpr double kMinScore = 0.5;

// Cuts the area out of a sample and scales it to the network's input size. The area has to lie
// inside the image, since OpenCV throws on a region that reaches past it.
cv::Mat network_input(const std::string& sample, const cv::Rect& area) {
    tavro::test::start_decoders();
    GObjectPtr<VipsImage> image(vips_image_new_from_file((kSamples / sample).c_str(), nullptr));
    if (!image) throw std::runtime_error(take_vips_error());
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    // This Mat only wraps the buffer libvips allocated and doesn't own it, so the buffer may be
    // freed only after resize has written the pixels to input.
    cv::Mat rgb(vips_image_get_height(image.get()), vips_image_get_width(image.get()),
                CV_8UC(vips_image_get_bands(image.get())), memory);
    cv::Mat input;
    cv::resize(rgb(area), input, kNetworkInput, 0, 0, cv::INTER_AREA);
    g_free(memory);
    return input;
}

// Faces of several sizes, the cat and an empty grey square: inputs with
// different numbers of finds, so that a result in the wrong place shows.
std::vector<cv::Mat> mixed_inputs() {
    std::vector<cv::Mat> inputs = {network_input("astronaut.png", {0, 0, 512, 512}),
                                   network_input("astronaut.png", {120, 20, 220, 220}),
                                   network_input("chelsea.png", {0, 0, 300, 300}),
                                   cv::Mat(kNetworkInput, CV_8UC3, cv::Scalar::all(128))};
    // Makes seven inputs, more than the five workers and one caller of the largest run. Inputs 4
    // to 6 share their pixels with 0 to 2, as copying a Mat copies only its header.
    for (int i = 0; i < 3; ++i) inputs.push_back(inputs[i]);
    return inputs;
}

// Boxes and scores are compared exactly, without a tolerance: the same network on the same pixels
// has to give the same bits on whichever thread it runs. The size checks come first and keep the
// indexing in range.
void expect_same(const std::vector<std::vector<FaceCandidate>>& got,
                 const std::vector<std::vector<FaceCandidate>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "input " << i;
        for (std::size_t j = 0; j < got[i].size(); ++j) {
            EXPECT_EQ(got[i][j].box, want[i][j].box) << "input " << i;
            EXPECT_EQ(got[i][j].score, want[i][j].score) << "input " << i;
        }
    }
}

// The parameter is the number of worker threads. The inputs and the reference finds are made once
// for the suite and only read afterwards, so the tests' threads can share them without a lock.
class DetectorWorkersTest : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        inputs_ = mixed_inputs();
        // A single network on the test's own thread sets the reference; serial_[i] belongs to
        // inputs_[i].
        BlazeFaceNetwork alone(kNetworkInput);
        for (const cv::Mat& input : inputs_) serial_.push_back(alone.detect(input, kMinScore));
    }

    static std::vector<std::vector<FaceCandidate>> detect_all(DetectorWorkers& workers, DetectorModels& own,
                                                              const std::vector<cv::Mat>& inputs) {
        // Sized before the jobs start, so each job writes only its own element and needs no lock.
        // The job refers to locals of this function, so run_all may return only when no job is
        // still running.
        std::vector<std::vector<FaceCandidate>> finds(inputs.size());
        workers.run_all(
            inputs.size(),
            [&](std::size_t i, DetectorModels& models) { finds[i] = models.network().detect(inputs[i], kMinScore); },
            own);
        return finds;
    }

    static inline std::vector<cv::Mat> inputs_;
    static inline std::vector<std::vector<FaceCandidate>> serial_;
};

TEST_P(DetectorWorkersTest, EachInputGetsItsOwnNetworksResultInOrder) {
    // Without these two checks, a network that finds nothing at all would pass the comparisons
    // below.
    ASSERT_FALSE(serial_[0].empty()) << "the astronaut's face is found (before merging, as several boxes)";
    ASSERT_TRUE(serial_[3].empty()) << "grey holds no face";
    DetectorWorkers workers(GetParam());
    DetectorModels own;
    expect_same(detect_all(workers, own, inputs_), serial_);
    // Again: the workers' networks are reused, not rebuilt or disturbed.
    expect_same(detect_all(workers, own, inputs_), serial_);
}

TEST_P(DetectorWorkersTest, CallersAtOnceShareTheWorkers) {
    DetectorWorkers workers(GetParam());
    constexpr int kCallers = 4;
    std::vector<std::vector<std::vector<FaceCandidate>>> results(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // The caller's index is captured by value because the loop goes on changing it; each
        // thread then writes only its own element of results, which is read after the joins.
        callers.emplace_back([&, c] {
            DetectorModels own;
            for (int round = 0; round < 2; ++round) results[c] = detect_all(workers, own, inputs_);
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (const auto& result : results) expect_same(result, serial_);
}

TEST_P(DetectorWorkersTest, AFailingInputReachesTheCallerAndTheWorkersGoOn) {
    DetectorWorkers workers(GetParam());
    DetectorModels own;
    std::vector<cv::Mat> with_bad = inputs_;
    // Input 3 of 7 becomes a 10 x 10 image, a size the network refuses. The assignment replaces
    // the header in the copied vector only, so inputs_ stays intact for the second run.
    with_bad[with_bad.size() / 2] = cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(0));
    EXPECT_THROW(detect_all(workers, own, with_bad), std::invalid_argument);
    expect_same(detect_all(workers, own, inputs_), serial_);
}

TEST_P(DetectorWorkersTest, EachThreadKeepsItsOwnModels) {
    DetectorWorkers workers(GetParam());
    std::mutex mutex;
    std::map<const DetectorModels*, std::set<std::thread::id>> users;
    const auto record = [&](std::size_t, DetectorModels& models) {
        models.network();  // some work, so that the jobs spread
        // Locked only after the models are fetched, so that threads can work on their models at
        // the same time; the mutex guards just the map.
        std::lock_guard lock(mutex);
        users[&models].insert(std::this_thread::get_id());
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&] {
            DetectorModels own;
            for (int round = 0; round < 3; ++round) workers.run_all(40, record, own);
        });
    }
    for (std::thread& caller : callers) caller.join();
    // An upper bound, as a thread that gets no job never appears: with 5 workers and 3 callers, at
    // most 8 sets of models.
    EXPECT_LE(users.size(), static_cast<std::size_t>(GetParam() + 3));
    for (const auto& [models, threads] : users) EXPECT_EQ(threads.size(), 1u) << "models used by several threads";
}

// A stream runs a job only once it is released, whatever the number of
// workers, and runs each job once.
TEST_P(DetectorWorkersTest, AStreamRunsJobsOnlyOnceReleased) {
    DetectorWorkers workers(GetParam());
    DetectorModels own;
    constexpr std::size_t kJobs = 24;
    // The test's own record of how many jobs may run. It is raised before each release, so a job
    // that starts at once already sees the new limit.
    std::atomic<std::size_t> allowed{0};
    std::vector<std::atomic<int>> runs(kJobs);
    std::atomic<int> early{0};
    DetectorWorkers::Stream stream(
        workers, kJobs,
        [&](std::size_t i, DetectorModels&) {
            if (i >= allowed.load()) ++early;
            ++runs[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // The counts are totals, not increments, and may repeat or fall: 7 after 10 takes nothing
    // back, so the limit stays at 10. Jobs 17 to 23 are left for finish.
    for (std::size_t released : {3u, 3u, 10u, 7u, 17u}) {
        allowed = std::max(allowed.load(), static_cast<std::size_t>(released));
        stream.release(released);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    allowed = kJobs;
    stream.finish(own);
    EXPECT_EQ(early.load(), 0) << "jobs ran before their release";
    for (std::size_t i = 0; i < kJobs; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
}

// A stream that ends without finishing drops the jobs not yet started and
// waits for the running ones, whose inputs go with it.
TEST_P(DetectorWorkersTest, AStreamEndedEarlyWaitsForItsRunningJobsAndDropsTheRest) {
    DetectorWorkers workers(GetParam());
    constexpr std::size_t kJobs = 40;
    constexpr std::size_t kReleased = 6;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> beyond{0};
    {
        DetectorWorkers::Stream stream(workers, kJobs, [&](std::size_t i, DetectorModels&) {
            // Counted first and finished counted last, so a job still running when the stream ends
            // would leave the two counts unequal.
            ++started;
            if (i >= kReleased) ++beyond;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
        stream.release(kReleased);
        // Some of the released jobs are under way when the stream ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for a first job to start, for five seconds at most. Without workers none would
        // start before the stream ends, so the wait is skipped.
        while (GetParam() > 0 && started.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    EXPECT_EQ(started.load(), finished.load()) << "a job still ran after its stream ended";
    EXPECT_EQ(beyond.load(), 0);
    if (GetParam() == 0) EXPECT_EQ(started.load(), 0) << "without workers, only finish runs jobs";
    else EXPECT_GT(started.load(), 0);
    // The workers go on with the next caller.
    DetectorModels own;
    expect_same(detect_all(workers, own, inputs_), serial_);
}

// With 0 workers the calling thread has to do all the work, 1 gives a single helper, and 5 lets
// many jobs overlap.
INSTANTIATE_TEST_SUITE_P(WorkerCounts, DetectorWorkersTest, testing::Values(0, 1, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             // The suffix becomes part of the test's name, as in 5Workers;
                             // GoogleTest accepts only letters, digits and underscores there.
                             return std::to_string(info.param) + "Workers";
                         });

}  // namespace
