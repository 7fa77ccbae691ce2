// RetinaFace over a whole image: the tiles of its fine copy, and the search
// that joins the tiles' and the coarse run's candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "opened_image.h"
#include "test_images.h"
#include "worker/decode/image_formats.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/retinaface_pool.h"
#include "worker/faces/retinaface_search.h"

namespace {

using namespace tavro::worker;

double iou(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double overlap = (a & b).area();
    return overlap / (a.area() + b.area() - overlap);
}

// Tiles lie in the image, are at most the pool's size, and hold wholly
// every face up to the overlap, wherever it lies.
TEST(RetinaFaceTileLayout, EveryFaceUpToTheOverlapLiesWhollyInOneTile) {
    for (const cv::Size image : {cv::Size(1280, 853), cv::Size(853, 1280), cv::Size(1280, 1280), cv::Size(1280, 540),
                                 cv::Size(400, 300), cv::Size(513, 512)}) {
        const std::vector<cv::Rect> tiles = lay_out_retinaface_tiles(image);
        for (const cv::Rect& tile : tiles) {
            EXPECT_EQ(tile & cv::Rect({}, image), tile) << image;
            EXPECT_LE(tile.width, kRetinaFaceTile.width);
            EXPECT_LE(tile.height, kRetinaFaceTile.height);
        }
        const int face = std::min({kRetinaFaceTileOverlap, image.width, image.height});
        for (int y = 0; y + face <= image.height; y += 7) {
            for (int x = 0; x + face <= image.width; x += 7) {
                const cv::Rect box(x, y, face, face);
                const bool held =
                    std::any_of(tiles.begin(), tiles.end(), [&](const cv::Rect& t) { return (box & t) == box; });
                ASSERT_TRUE(held) << image << ": a face at " << box.tl() << " lies in no tile";
            }
        }
    }
    // No more tiles than it takes: 3 x 2 on a 3:2 image.
    EXPECT_EQ(lay_out_retinaface_tiles({1280, 853}).size(), 6u);
}

class RetinaFaceSearchTest : public ::testing::Test {
protected:
    static cv::Mat decoded(const std::filesystem::path& file) {
        tavro::test::start_decoders();
        const tavro::test::OpenedImage opened(file);
        DecodedImage image = decode_working_image_of_any_format(opened.descriptor(), 1500);
        if (!image.rgb) throw std::runtime_error(image.error);
        return *image.rgb;
    }
    tavro::test::ScratchDir dir_;
};

// Faces astride the fine tiles' borders and one too large for a tile are
// each found once, with their eyes, in the image's pixels.
TEST_F(RetinaFaceSearchTest, FindsEachFaceOnceAcrossTileBordersAndSizes) {
    // On a 1500 px image the fine tiles' columns start at 0, 450 and 900 px
    // and overlap from 450 to 600 and from 900 to 1050.
    const std::vector<tavro::test::PlacedFace> placed = tavro::test::write_face_composite(
        dir_.file("faces.jpg"), 1500, 1000, {{560, 120, 70}, {1020, 420, 60}, {80, 560, 420}, {700, 700, 40}}, 3.0);
    const cv::Mat rgb = decoded(dir_.file("faces.jpg"));
    DetectorModels models;
    DetectorWorkers workers(2);
    const std::vector<FaceCandidate> candidates = retinaface_search(rgb, models, workers);
    for (const auto& f : placed) {
        const cv::Rect2d face(f.left, f.top, f.width, f.height);
        const auto on_face = std::count_if(candidates.begin(), candidates.end(), [&](const FaceCandidate& c) {
            return c.score >= 0.9 && iou(c.box, face) >= 0.4;
        });
        EXPECT_EQ(on_face, 1) << "candidates on the face at " << face;
    }
    for (const FaceCandidate& c : candidates) {
        EXPECT_TRUE(c.box.contains(c.first_eye) && c.box.contains(c.second_eye)) << c.box;
    }
    for (std::size_t i = 1; i < candidates.size(); ++i) EXPECT_GE(candidates[i - 1].score, candidates[i].score);
}

// Searches on more threads than the pool has networks wait their turn and
// find what one search alone finds.
TEST_F(RetinaFaceSearchTest, SearchesAtOnceShareThePoolAndAgree) {
    tavro::test::write_face_composite(dir_.file("faces.jpg"), 1200, 800, {{100, 100, 90}, {700, 300, 60}}, 3.0);
    const cv::Mat rgb = decoded(dir_.file("faces.jpg"));
    DetectorWorkers workers(0);
    auto search = [&] {
        DetectorModels models;
        return retinaface_search(rgb, models, workers);
    };
    const std::vector<FaceCandidate> alone = search();
    ASSERT_FALSE(alone.empty());
    std::vector<std::future<std::vector<FaceCandidate>>> running;
    for (int i = 0; i < 5; ++i) running.push_back(std::async(std::launch::async, search));
    for (auto& r : running) {
        const std::vector<FaceCandidate> together = r.get();
        ASSERT_EQ(together.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(together[i].box, alone[i].box);
            EXPECT_EQ(together[i].score, alone[i].score);
        }
    }
}

}  // namespace
