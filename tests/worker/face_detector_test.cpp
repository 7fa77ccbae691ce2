// The face detector backend on sample photos and on images made here from them.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opened_image.h"
#include "protocol/face_boxes.h"
#include "worker/decode/vips/vips_runtime.h"

namespace {

namespace fs = std::filesystem;
constexpr auto detect_faces = tavro::test::detect_faces_in;
using FaceDetection = tavro::protocol::FaceSearchResult;
using FaceRect = tavro::protocol::FaceBox;
using tavro::worker::GObjectPtr;

const fs::path kSamples = TAVRO_SAMPLES_DIR;

// A face's expected place, normalized, origin top-left as one sees the image.
struct ExpectedFace {
    double centre_x;
    double centre_y;
    double side;
};

// The astronaut's face in astronaut.png (512 x 512), measured by eye.
constexpr int kAstronautSide = 512;
constexpr ExpectedFace kAstronautFace{226.0 / kAstronautSide, 126.0 / kAstronautSide, 104.0 / kAstronautSide};

bool matches(const FaceRect& found, const ExpectedFace& expected) {
    const double centre_x = found.x + found.width / 2;
    const double centre_y = 1.0 - (found.y + found.height / 2);  // found is bottom-left based
    return std::abs(centre_x - expected.centre_x) < expected.side * 0.25 &&
           std::abs(centre_y - expected.centre_y) < expected.side * 0.25 &&
           found.width > expected.side * 0.6 && found.width < expected.side * 1.6;
}

std::string describe(const FaceDetection& detection) {
    std::string text = detection.succeeded ? "succeeded:" : "failed: " + detection.error.value_or("(no text)");
    for (const FaceRect& f : detection.faces)
        text += " [" + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.width) + " " +
                std::to_string(f.height) + "]";
    return text;
}

void expect_faces(const FaceDetection& detection, const std::vector<ExpectedFace>& expected) {
    ASSERT_TRUE(detection.succeeded) << describe(detection);
    ASSERT_EQ(detection.faces.size(), expected.size()) << describe(detection);
    for (const ExpectedFace& face : expected) {
        int hits = 0;
        for (const FaceRect& found : detection.faces) hits += matches(found, face);
        EXPECT_EQ(hits, 1) << "face at " << face.centre_x << "," << face.centre_y << " side " << face.side << ": "
                           << describe(detection);
    }
}

GObjectPtr<VipsImage> checked(VipsImage* image) {
    if (!image) ADD_FAILURE() << vips_error_buffer();
    return GObjectPtr<VipsImage>(image);
}

GObjectPtr<VipsImage> load(const fs::path& path) {
    return checked(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr));
}

class FaceDetectorTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        tavro::test::start_decoders();
        dir_ = fs::temp_directory_path() / ("tavro_faces_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static fs::path fixture(const std::string& name) { return dir_ / name; }

    static void save(VipsImage* image, const fs::path& path) {
        ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
    }

    // Chelsea the cat blown up to the canvas, with the astronaut's face pasted
    // at each side (a fraction of the canvas' long edge) and top-left-based centre.
    static fs::path composite(const std::vector<ExpectedFace>& faces) {
        const fs::path path = fixture("composite.jpg");
        if (fs::exists(path)) return path;
        constexpr int kWidth = 3600, kHeight = 2400;
        auto cat = load(kSamples / "chelsea.png");
        VipsImage* out = nullptr;
        vips_resize(cat.get(), &out, static_cast<double>(kWidth) / vips_image_get_width(cat.get()), nullptr);
        auto canvas = checked(out);
        vips_embed(canvas.get(), &out, 0, 0, kWidth, kHeight, "extend", VIPS_EXTEND_COPY, nullptr);
        canvas = checked(out);

        // A square around the face with a little hair and neck, as a photo has.
        auto astronaut = load(kSamples / "astronaut.png");
        const int crop_side = 170;
        vips_extract_area(astronaut.get(), &out, static_cast<int>(kAstronautFace.centre_x * kAstronautSide) - crop_side / 2,
                          static_cast<int>(kAstronautFace.centre_y * kAstronautSide) - crop_side / 2, crop_side,
                          crop_side, nullptr);
        auto crop = checked(out);
        for (const ExpectedFace& face : faces) {
            const double scale = face.side / kAstronautFace.side * kWidth / kAstronautSide;
            vips_resize(crop.get(), &out, scale, nullptr);
            auto scaled = checked(out);
            const int left = static_cast<int>(face.centre_x * kWidth - vips_image_get_width(scaled.get()) / 2.0);
            const int top = static_cast<int>(face.centre_y * kHeight - vips_image_get_height(scaled.get()) / 2.0);
            vips_insert(canvas.get(), scaled.get(), &out, left, top, nullptr);
            canvas = checked(out);
        }
        save(canvas.get(), path);
        return path;
    }

    // The astronaut photo as 8-bit RGB pixels, changed by `change` and saved as PNG.
    template <typename Change>
    static fs::path changed_astronaut(const std::string& name, Change change) {
        auto astronaut = load(kSamples / "astronaut.png");
        std::size_t size = 0;
        std::unique_ptr<void, decltype(&g_free)> memory(vips_image_write_to_memory(astronaut.get(), &size), g_free);
        const cv::Mat rgb(kAstronautSide, kAstronautSide, CV_8UC3, memory.get());
        cv::Mat out = change(rgb.clone());
        const fs::path path = fixture(name);
        auto image = checked(vips_image_new_from_memory(out.data, out.total() * out.elemSize(), out.cols, out.rows,
                                                        3, VIPS_FORMAT_UCHAR));
        save(image.get(), path);
        return path;
    }

    static fs::path astronaut_jpeg() {
        const fs::path path = fixture("astronaut.jpg");
        if (!fs::exists(path)) save(load(kSamples / "astronaut.png").get(), path);
        return path;
    }

    static fs::path dir_;
};

fs::path FaceDetectorTest::dir_;

// Sides are fractions of the long edge, down to 2% (30 px at the working size).
// The two 2% faces sit on tile edges of the finest tier (x 0.1875, y 0.3125),
// so that only the overlap of the tiles holds them whole.
const std::vector<ExpectedFace> kCompositeFaces = {
    {0.15, 0.22, 0.12},  {0.85, 0.75, 0.06}, {0.40, 0.85, 0.035}, {0.1875, 0.60, 0.02},
    {0.70, 0.3125, 0.02}, {0.92, 0.15, 0.025},
};

TEST_F(FaceDetectorTest, SamplePhotosGiveTheirFaces) {
    expect_faces(detect_faces(kSamples / "astronaut.png"), {kAstronautFace});
    expect_faces(detect_faces(kSamples / "camera.png"), {{0.44, 0.31, 0.13}});
}

TEST_F(FaceDetectorTest, CatGivesNoFace) {
    const FaceDetection detection = detect_faces(kSamples / "chelsea.png");
    ASSERT_TRUE(detection.succeeded) << describe(detection);
    EXPECT_TRUE(detection.faces.empty()) << describe(detection);
}

TEST_F(FaceDetectorTest, CompositeGivesFacesOfEveryScaleAndNotTheCat) {
    expect_faces(detect_faces(composite(kCompositeFaces)), kCompositeFaces);
}

// The check turns each candidate upright by its eye line, stretches its
// contrast and pads it where the frame cuts it; the stock check turned these down.
TEST_F(FaceDetectorTest, RolledDarkAndCutFacesAreConfirmed) {
    const cv::Point2f face(kAstronautFace.centre_x * kAstronautSide, kAstronautFace.centre_y * kAstronautSide);
    for (double roll : {-45.0, 30.0, 45.0}) {
        const fs::path rolled = changed_astronaut("rolled.png", [&](cv::Mat rgb) {
            cv::Mat out;
            cv::warpAffine(rgb, out, cv::getRotationMatrix2D(face, roll, 1.0), rgb.size(), cv::INTER_LINEAR,
                           cv::BORDER_REFLECT);
            return out;
        });
        SCOPED_TRACE(roll);
        expect_faces(detect_faces(rolled), {kAstronautFace});
    }

    const fs::path dark = changed_astronaut("dark.png", [](cv::Mat rgb) {
        cv::Mat lut(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i) lut.at<uchar>(i) = cv::saturate_cast<uchar>(70.0 * std::pow(i / 255.0, 1.6));
        cv::LUT(rgb, lut, rgb);
        return rgb;
    });
    expect_faces(detect_faces(dark), {kAstronautFace});

    // A quarter of the face's width past the left edge: the find is the part inside.
    const int cut_left = static_cast<int>((kAstronautFace.centre_x - kAstronautFace.side / 4) * kAstronautSide);
    const fs::path cut = changed_astronaut("cut.png", [&](const cv::Mat& rgb) {
        return rgb.colRange(cut_left, kAstronautSide).clone();
    });
    const FaceDetection found = detect_faces(cut);
    ASSERT_TRUE(found.succeeded) << describe(found);
    ASSERT_EQ(found.faces.size(), 1u) << describe(found);
    const double width = kAstronautSide - cut_left;
    EXPECT_LT(found.faces[0].x, 0.05) << describe(found);
    EXPECT_GT(found.faces[0].width * width, kAstronautFace.side * kAstronautSide * 0.4) << describe(found);
    EXPECT_NEAR(1.0 - (found.faces[0].y + found.faces[0].height / 2), kAstronautFace.centre_y, 0.05)
        << describe(found);
}

TEST_F(FaceDetectorTest, ExifOrientationGivesTheBoxInTheUprightImage) {
    // Orientation 6 means "turn 90 degrees clockwise to view": store the pixels
    // turned the other way, so that the upright image is the astronaut.
    auto upright = load(kSamples / "astronaut.png");
    VipsImage* out = nullptr;
    vips_rot(upright.get(), &out, VIPS_ANGLE_D270, nullptr);
    auto stored = checked(out);
    vips_copy(stored.get(), &out, nullptr);
    stored = checked(out);
    vips_image_set_int(stored.get(), VIPS_META_ORIENTATION, 6);
    const fs::path path = fixture("rotated.jpg");
    save(stored.get(), path);

    expect_faces(detect_faces(path), {kAstronautFace});
}

TEST_F(FaceDetectorTest, UndecodablePixelsAreAFailureWithText) {
    const fs::path jpeg = astronaut_jpeg();
    const fs::path truncated = fixture("truncated.jpg");
    fs::copy_file(jpeg, truncated, fs::copy_options::overwrite_existing);
    fs::resize_file(truncated, fs::file_size(jpeg) / 2);

    // The header stays intact; garbage replaces part of the compressed pixel data.
    const fs::path png = fixture("corrupt.png");
    save(load(kSamples / "astronaut.png").get(), png);
    {
        std::fstream file(png, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(fs::file_size(png) / 2));
        const std::string garbage(4096, '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

    for (const fs::path& path : {truncated, png}) {
        // The decoders' own warnings go to the worker's standard error, which
        // the library points away from the host's.
        const FaceDetection detection = detect_faces(path);
        EXPECT_FALSE(detection.succeeded) << path << ": " << describe(detection);
        EXPECT_FALSE(detection.error.value_or("").empty()) << path;
    }
}

TEST_F(FaceDetectorTest, ConcurrentThreadsGiveTheSerialResults) {
    const std::vector<fs::path> files = {kSamples / "astronaut.png", kSamples / "camera.png",
                                         kSamples / "chelsea.png", composite(kCompositeFaces)};
    std::vector<FaceDetection> serial;
    for (const fs::path& file : files) serial.push_back(detect_faces(file));

    constexpr int kThreads = 8;
    std::vector<std::vector<FaceDetection>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at a different file, so that different files run at once.
            for (std::size_t i = 0; i < files.size(); ++i)
                results[t].push_back(detect_faces(files[(i + t) % files.size()]));
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const FaceDetection& expected = serial[(i + t) % files.size()];
            const FaceDetection& got = results[t][i];
            ASSERT_TRUE(got.succeeded) << describe(got);
            ASSERT_EQ(got.faces.size(), expected.faces.size()) << "thread " << t << ": " << describe(got);
            for (std::size_t f = 0; f < got.faces.size(); ++f) {
                EXPECT_EQ(got.faces[f].x, expected.faces[f].x);
                EXPECT_EQ(got.faces[f].y, expected.faces[f].y);
                EXPECT_EQ(got.faces[f].width, expected.faces[f].width);
                EXPECT_EQ(got.faces[f].height, expected.faces[f].height);
            }
        }
    }
}

}  // namespace
