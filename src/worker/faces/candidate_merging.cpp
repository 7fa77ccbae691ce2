/*
 * Groups overlapping finds greedily around the strongest one left and averages each group into one
 * box. The two-tier form runs that grouping on strong and weak finds apart, then appends the weak
 * results that no strong result already covers. Scores serve both as sort key and as averaging
 * weight.
 */
#include "worker/faces/candidate_merging.h"

#include <algorithm>

namespace tavro::worker {
namespace {

constexpr double kMinIoU = 0.3;
// A weaker find that shares more than this of its box with a stronger one is
// a second, looser find of that face.
constexpr double kWeakOverlap = 0.25;

// Two 10 x 10 boxes shifted by 5 share 50 of a union of 150, an IoU of 0.33, and match. Testing
// the overlap first keeps two empty boxes from dividing zero by zero.
bool same_face(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double overlap = (a & b).area();
    return overlap > 0 && overlap / (a.area() + b.area() - overlap) >= kMinIoU;
}

cv::Point2d centre(const cv::Rect2d& box) { return {box.x + box.width / 2, box.y + box.height / 2}; }

}  // namespace

std::vector<FaceCandidate> merge_candidates(std::vector<FaceCandidate> candidates) {
    // A stable order keeps the result independent of the order of the passes.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FaceCandidate& a, const FaceCandidate& b) {
        return a.score > b.score;
    });
    std::vector<FaceCandidate> merged;
    std::vector<bool> taken(candidates.size(), false);
    for (std::size_t best = 0; best < candidates.size(); ++best) {
        if (taken[best]) continue;
        // Later boxes are compared with this fixed box and not with the running mean, so a chain
        // of overlapping boxes cannot drift from one face to the next.
        const cv::Rect2d anchor = candidates[best].box;
        double weight = 0, x = 0, y = 0, right = 0, bottom = 0;
        cv::Point2d first_eye, second_eye;
        for (std::size_t i = best; i < candidates.size(); ++i) {
            if (taken[i] || !same_face(anchor, candidates[i].box)) continue;
            taken[i] = true;
            const FaceCandidate& c = candidates[i];
            weight += c.score;
            x += c.score * c.box.x;
            y += c.score * c.box.y;
            right += c.score * c.box.br().x;
            bottom += c.score * c.box.br().y;
            first_eye += c.score * c.first_eye;
            second_eye += c.score * c.second_eye;
        }
        // Scores 0.9 and 0.6 with left edges 10 and 20 give (9 + 12) / 1.5 = 14. The score stays
        // the best one's, which keeps the result sorted.
        merged.push_back({cv::Rect2d(cv::Point2d(x / weight, y / weight), cv::Point2d(right / weight, bottom / weight)),
                          candidates[best].score, first_eye / weight, second_eye / weight});
    }
    return merged;
}

std::vector<FaceCandidate> merge_candidates_in_two_tiers(std::vector<FaceCandidate> candidates, double strong_score) {
    const auto weak = std::stable_partition(candidates.begin(), candidates.end(),
                                            [&](const FaceCandidate& face) { return face.score >= strong_score; });
    // The weak finds are copied out before the erase below, which removes them and invalidates the
    // iterator.
    const std::vector<FaceCandidate> weaker = merge_candidates({weak, candidates.end()});
    candidates.erase(weak, candidates.end());
    std::vector<FaceCandidate> merged = merge_candidates(std::move(candidates));
    // Fixes the range that weak results are tested against, so those appended in the loop do not
    // suppress one another.
    const std::size_t strong = merged.size();
    for (const FaceCandidate& face : weaker) {
        if (std::none_of(merged.begin(), merged.begin() + strong, [&](const FaceCandidate& other) {
                return nested(other.box, face.box) || (other.box & face.box).area() > kWeakOverlap * face.box.area();
            }))
            merged.push_back(face);
    }
    return merged;
}

bool nested(const cv::Rect2d& a, const cv::Rect2d& b) {
    return a.contains(centre(b)) || b.contains(centre(a));
}

}  // namespace tavro::worker
