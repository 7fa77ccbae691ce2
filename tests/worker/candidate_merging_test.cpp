// The two tiers of the network's finds: the weaker ones, which only the
// landmark model checks, never move a stronger box nor count a face twice.
#include <gtest/gtest.h>

#include <vector>

#include "worker/faces/candidate_merging.h"

namespace {

using namespace tavro::worker;

FaceCandidate find(double x, double y, double side, double score) { return {{x, y, side, side}, score, {}, {}}; }

TEST(CandidateMergingInTwoTiers, WeakerFindsStayApartAndOnlyWhereNoStrongerOneLies) {
    const std::vector<FaceCandidate> merged = merge_candidates_in_two_tiers(
        {
            find(100, 100, 40, 0.9),  // a face
            find(108, 100, 40, 0.55),  // a looser find of it: would pull its box if merged with it
            find(100, 75, 40, 0.58),   // above it, neither centre in the other box: a second find still
            find(400, 100, 40, 0.52),  // a face only the weaker tier found
            find(405, 102, 40, 0.51),  // merged into that one
            find(139, 100, 40, 0.57),  // beside the face, sharing a sliver of its box
        },
        0.6);
    // The stronger first, then the weaker by score.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].box, cv::Rect2d(100, 100, 40, 40));
    EXPECT_EQ(merged[0].score, 0.9);
    EXPECT_EQ(merged[1].box, cv::Rect2d(139, 100, 40, 40));
    EXPECT_NEAR(merged[2].box.x, 400 + 5 * 0.51 / (0.52 + 0.51), 1e-9);
    EXPECT_EQ(merged[2].score, 0.52);
}

}  // namespace
