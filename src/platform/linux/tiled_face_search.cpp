#include "tiled_face_search.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "blazeface_decoding.h"
#include "candidate_merging.h"

namespace tavro::platform::linux_backend {
namespace {

constexpr double kMinScore = 0.5;
// Neighbouring tiles share at least this fraction of their side, enough for
// every face small enough to be this tier's job to lie wholly in one tile.
constexpr double kTileOverlap = 1.0 / 6.0;
// How far a box may reach past an inner tile edge and still count as whole.
constexpr double kEdgeTolerance = 0.1;

// Start positions of tiles of side `tile` that cover `length`, evenly spread;
// the overlap may come out a little short of nominal rather than add a tile.
std::vector<int> tile_starts(int length, int tile) {
    if (length <= tile) return {0};
    const double stride = tile * (1.0 - kTileOverlap);
    const int count = static_cast<int>(std::ceil((length - tile) / stride - 0.05)) + 1;
    std::vector<int> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(static_cast<int>(std::lround(static_cast<double>(i) * (length - tile) / (count - 1))));
    return starts;
}

// One input of the network: a square of a tier's scaled image and the way
// back from the square's pixels to the image's.
struct Tile {
    cv::Mat patch;
    cv::Rect area;          // in the scaled image
    cv::Size scaled_size;   // of the scaled image
    double back_x, back_y;  // scaled image to original pixels
};

// `area` of the image on a black square of side `side`, top-left aligned.
cv::Mat square_patch(const cv::Mat& rgb, const cv::Rect& area, int side) {
    cv::Mat square(side, side, CV_8UC3, cv::Scalar::all(0));
    rgb(area).copyTo(square(cv::Rect(0, 0, area.width, area.height)));
    return square;
}

// A face cut by an inner tile edge is left to the tile that holds all of it.
bool cut_by_inner_edge(const cv::Rect2d& box, const cv::Rect& tile, const cv::Size& image) {
    const double slack_x = box.width * kEdgeTolerance;
    const double slack_y = box.height * kEdgeTolerance;
    return (tile.x > 0 && box.x < tile.x - slack_x) || (tile.y > 0 && box.y < tile.y - slack_y) ||
           (tile.br().x < image.width && box.br().x > tile.br().x + slack_x) ||
           (tile.br().y < image.height && box.br().y > tile.br().y + slack_y);
}

// One tier: the image scaled so that a tile of 1/`divisor` of its long edge is
// the network's input, then cut into overlapping tiles. Scaling once per tier
// instead of once per tile saves the repeated work on the overlaps.
void add_tier(const cv::Mat& rgb, int divisor, std::vector<Tile>& tiles) {
    const int side = kBlazeFaceInputSide;
    const double scale = static_cast<double>(divisor) * side / std::max(rgb.cols, rgb.rows);
    const cv::Size scaled_size(std::max(1, static_cast<int>(std::lround(rgb.cols * scale))),
                               std::max(1, static_cast<int>(std::lround(rgb.rows * scale))));
    cv::Mat scaled;
    cv::resize(rgb, scaled, scaled_size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const double back_x = static_cast<double>(rgb.cols) / scaled.cols;
    const double back_y = static_cast<double>(rgb.rows) / scaled.rows;

    const cv::Rect scaled_rect(0, 0, scaled.cols, scaled.rows);
    for (int top : tile_starts(scaled.rows, side)) {
        for (int left : tile_starts(scaled.cols, side)) {
            const cv::Rect area = cv::Rect(left, top, side, side) & scaled_rect;
            tiles.push_back({square_patch(scaled, area, side), area, scaled.size(), back_x, back_y});
        }
    }
}

// The tile's finds in the original image's pixels, less those an inner tile edge cuts.
void add_finds(const Tile& tile, const std::vector<FaceCandidate>& finds, std::vector<FaceCandidate>& found) {
    for (FaceCandidate face : finds) {
        face.box.x += tile.area.x;
        face.box.y += tile.area.y;
        if (cut_by_inner_edge(face.box, tile.area, tile.scaled_size)) continue;
        face.box = cv::Rect2d(face.box.x * tile.back_x, face.box.y * tile.back_y, face.box.width * tile.back_x,
                              face.box.height * tile.back_y);
        found.push_back(face);
    }
}

}  // namespace

std::vector<FaceCandidate> search_faces(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers) {
    CV_Assert(rgb.type() == CV_8UC3 && !rgb.empty());
    const int long_edge = std::max(rgb.cols, rgb.rows);
    std::vector<Tile> tiles;
    add_tier(rgb, 1, tiles);
    for (int divisor : {2, 4}) {
        // Enlarging a tile adds no detail, only time: small images get fewer tiers.
        if (long_edge / divisor < kBlazeFaceInputSide) break;
        add_tier(rgb, divisor, tiles);
    }
    std::vector<std::vector<FaceCandidate>> finds(tiles.size());
    workers.run_all(
        tiles.size(),
        [&](std::size_t i, DetectorModels& models) { finds[i] = models.network().detect(tiles[i].patch, kMinScore); },
        own);
    std::vector<FaceCandidate> found;
    for (std::size_t i = 0; i < tiles.size(); ++i) add_finds(tiles[i], finds[i], found);
    const cv::Rect2d image_rect(0, 0, rgb.cols, rgb.rows);
    std::vector<FaceCandidate> merged = merge_candidates(std::move(found));
    // Boxes may reach past the image; a face is reported as the part inside it.
    std::vector<FaceCandidate> inside;
    for (FaceCandidate& face : merged) {
        face.box &= image_rect;
        if (face.box.area() > 0) inside.push_back(face);
    }
    return inside;
}

}  // namespace tavro::platform::linux_backend
