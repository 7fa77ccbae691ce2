// The face search that starts while the image is still being decoded.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "host/platform/face_detector.h"
#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/tiled_face_search.h"
#include "worker/decode/vips/working_image.h"
#include "test_images.h"
#include "opened_image.h"

namespace {

using namespace tavro::worker;

// Faces all over a working-size image, several just above or below where the
// rows of tiles end, so that a tile run before its rows are in misses or
// cuts one.
const std::vector<std::array<int, 3>> kPlacements = {
    {60, 40, 220}, {700, 330, 45}, {1100, 300, 70}, {400, 640, 40}, {900, 700, 120}, {1300, 930, 40}, {200, 940, 35}};

class TiledFaceSearchTest : public testing::Test {
protected:
    void SetUp() override {
        tavro::test::start_decoders();
        tavro::test::write_face_composite(group_, 1500, 1000, kPlacements, 3.0);
    }

    tavro::test::ScratchDir dir_;
    const std::filesystem::path group_ = dir_.file("group.jpg");
};

void expect_same(const std::vector<FaceCandidate>& got, const std::vector<FaceCandidate>& want, int strip) {
    ASSERT_EQ(got.size(), want.size()) << "strips of " << strip << " rows";
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].box, want[i].box) << "strips of " << strip << " rows, candidate " << i;
        EXPECT_EQ(got[i].score, want[i].score) << "strips of " << strip << " rows, candidate " << i;
    }
}

TEST_F(TiledFaceSearchTest, RowsFedInStripsGiveTheCompleteImagesCandidates) {
    const tavro::test::OpenedImage file(group_);
    const DecodedImage decoded = decode_working_image(file.descriptor(), 1500);
    ASSERT_TRUE(decoded.rgb) << decoded.error;
    const cv::Mat& rgb = *decoded.rgb;
    DetectorModels own;
    DetectorWorkers workers(5);
    const std::vector<FaceCandidate> complete = search_faces(rgb, own, workers);
    ASSERT_GE(complete.size(), kPlacements.size());

    for (int strip : {1, 37, 64, 400}) {
        // Rows not yet in are black, as they would be garbage in a decoder's buffer.
        cv::Mat arriving(rgb.size(), CV_8UC3, cv::Scalar::all(0));
        TiledFaceSearch search(own, workers);
        for (int top = 0; top < rgb.rows; top += strip) {
            const int rows = std::min(rgb.rows, top + strip);
            rgb.rowRange(top, rows).copyTo(arriving.rowRange(top, rows));
            search.rows_ready(arriving, rows);
            // As slow as a decoder, so that the workers take each tile as soon as it is handed on.
            if (strip > 1) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        expect_same(search.finish(arriving), complete, strip);
    }
}

// Every tier's tiles lie in the image, cover it, and hold wholly every face
// small enough to be that tier's job (a seventh of the tile); those scaled
// from the half-size copy start and end on even pixels.
TEST(SearchTileLayout, EachTierHoldsEveryFaceOfItsSizeWhollyInOneTile) {
    for (const cv::Size image : {cv::Size(1500, 1000), cv::Size(999, 1500), cv::Size(1500, 1500), cv::Size(1501, 843),
                                 cv::Size(600, 400), cv::Size(2000, 300)}) {
        const std::vector<SearchTile> tiles = lay_out_tiles(image);
        std::map<long, std::vector<cv::Rect>> tiers;  // by scale
        for (const SearchTile& tile : tiles) {
            EXPECT_EQ(tile.source & cv::Rect({}, image), tile.source) << image;
            if (tile.from_half) {
                EXPECT_TRUE(tile.source.x % 2 == 0 && tile.source.y % 2 == 0 && tile.source.width % 2 == 0 &&
                            tile.source.height % 2 == 0)
                    << image << " " << tile.source;
            }
            // A tile is cut short only across, where its tier has one tile.
            const double scale = static_cast<double>(std::max(tile.source.width, tile.source.height)) /
                                 std::max(tile.input.width, tile.input.height);
            tiers[std::lround(scale * 100)].push_back(tile.source);
        }
        for (const auto& [scale, rects] : tiers) {
            const int face = std::max(1, static_cast<int>(scale * kNetworkInput.width / 100 / 7));
            for (int y = 0; y + face <= image.height; y += 5) {
                for (int x = 0; x + face <= image.width; x += 5) {
                    const cv::Rect box(x, y, face, face);
                    // Up to the odd last row or column that the half-size copy leaves out.
                    const cv::Rect inside = box & cv::Rect(0, 0, image.width & ~1, image.height & ~1);
                    const bool held = std::any_of(rects.begin(), rects.end(),
                                                  [&](const cv::Rect& tile) { return (inside & tile) == inside; });
                    ASSERT_TRUE(held) << image << ": a face of " << face << " px at " << box.tl()
                                      << " lies in no tile of its tier";
                }
            }
        }
    }
}

// Pixel data that ends halfway fails after the search has started on the
// upper tiles; the search stops with it and the next detection is whole.
TEST_F(TiledFaceSearchTest, AFileThatEndsHalfwayFailsAfterItsUpperRowsWereHandedOn) {
    const auto truncated = dir_.file("truncated.jpg");
    const std::string bytes = tavro::test::read_bytes(group_);
    tavro::test::write_bytes(truncated, bytes.substr(0, bytes.size() * 3 / 5));

    std::vector<int> reported;
    const tavro::test::OpenedImage file(truncated);
    const DecodedImage decoded =
        decode_working_image(file.descriptor(), 1500, [&](const cv::Mat&, int rows) { reported.push_back(rows); });
    EXPECT_FALSE(decoded.rgb);
    EXPECT_FALSE(decoded.error.empty());
    ASSERT_FALSE(reported.empty()) << "no rows were handed on before the failure";
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_LT(reported.back(), 1000);

    const auto failed = tavro::test::detect_faces_in(truncated);
    EXPECT_FALSE(failed.succeeded);
    EXPECT_FALSE(failed.error.value_or("").empty());
    const auto whole = tavro::test::detect_faces_in(group_);
    ASSERT_TRUE(whole.succeeded) << whole.error.value_or("");
    EXPECT_EQ(whole.faces.size(), kPlacements.size());
}

}  // namespace
