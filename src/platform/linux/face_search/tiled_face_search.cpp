#include "platform/linux/face_search/tiled_face_search.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/linux/face_search/blazeface_decoding.h"
#include "platform/linux/face_search/candidate_merging.h"

namespace tavro::platform::linux_backend {
namespace {

// Faces with their head and hair mostly score 0.7 to 0.97 at every size,
// the network's finds on stone, coins, fur or print mostly under 0.6: on
// the evaluation set's tuning half, 0.4 (and 0.25 for small boxes) let 7
// false faces through the HOG check. Small boxes get no lower score: the
// false faces among them scored up to 0.55.
constexpr double kMinScore = 0.6;
constexpr double kMinSmallFaceScore = 0.6;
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

// The network's input for `length` pixels of a tile of side `side`.
int input_length(int length, int side) {
    const long scaled = std::lround(static_cast<double>(length) * kNetworkInput.width / side);
    return static_cast<int>(std::clamp(scaled, 1L, static_cast<long>(kNetworkInput.width)));
}

// One tier: tiles of 1/`divisor` of the long edge, each scaled to the network's input.
void add_tier(const cv::Size& image, int divisor, std::vector<SearchTile>& tiles) {
    const int long_edge = std::max(image.width, image.height);
    const int side = std::max(1, static_cast<int>(std::lround(static_cast<double>(long_edge) / divisor)));
    const cv::Rect image_rect({}, image);
    for (int top : tile_starts(image.height, side)) {
        for (int left : tile_starts(image.width, side)) {
            const cv::Rect source = cv::Rect(left, top, side, side) & image_rect;
            tiles.push_back({source, {input_length(source.width, side), input_length(source.height, side)}});
        }
    }
}

// A face cut by an inner tile edge is left to the tile that holds all of it.
bool cut_by_inner_edge(const cv::Rect2d& box, const cv::Rect& tile, const cv::Size& image) {
    const double slack_x = box.width * kEdgeTolerance;
    const double slack_y = box.height * kEdgeTolerance;
    return (tile.x > 0 && box.x < tile.x - slack_x) || (tile.y > 0 && box.y < tile.y - slack_y) ||
           (tile.br().x < image.width && box.br().x > tile.br().x + slack_x) ||
           (tile.br().y < image.height && box.br().y > tile.br().y + slack_y);
}

// The tile's finds in the image's pixels, less those an inner tile edge cuts.
void add_finds(const SearchTile& tile, const cv::Size& image, const std::vector<FaceCandidate>& finds,
               std::vector<FaceCandidate>& found) {
    const double back_x = static_cast<double>(tile.source.width) / tile.input.width;
    const double back_y = static_cast<double>(tile.source.height) / tile.input.height;
    for (FaceCandidate face : finds) {
        face.box = cv::Rect2d(tile.source.x + face.box.x * back_x, tile.source.y + face.box.y * back_y,
                              face.box.width * back_x, face.box.height * back_y);
        for (cv::Point2d* eye : {&face.first_eye, &face.second_eye})
            *eye = {tile.source.x + eye->x * back_x, tile.source.y + eye->y * back_y};
        if (cut_by_inner_edge(face.box, tile.source, image)) continue;
        const bool small = std::max(face.box.width, face.box.height) < kSmallFaceSide;
        if (face.score < (small ? kMinSmallFaceScore : kMinScore)) continue;
        found.push_back(face);
    }
}

}  // namespace

std::vector<SearchTile> lay_out_tiles(const cv::Size& image) {
    const int long_edge = std::max(image.width, image.height);
    std::vector<SearchTile> tiles;
    add_tier(image, 1, tiles);
    for (int divisor : {2, 4}) {
        // Enlarging a tile adds no detail, only time: small images get fewer tiers.
        if (long_edge / divisor < kNetworkInput.width) break;
        add_tier(image, divisor, tiles);
    }
    std::stable_sort(tiles.begin(), tiles.end(), [](const SearchTile& a, const SearchTile& b) {
        return a.source.br().y < b.source.br().y;
    });
    return tiles;
}

void scale_tile(const cv::Mat& rgb, const SearchTile& tile, cv::Mat& input) {
    input.create(kNetworkInput, CV_8UC3);
    input.setTo(cv::Scalar::all(0));
    cv::Mat scaled = input(cv::Rect({}, tile.input));
    const bool shrinks = tile.input.width < tile.source.width;
    cv::resize(rgb(tile.source), scaled, tile.input, 0, 0, shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
}

TiledFaceSearch::TiledFaceSearch(DetectorModels& own, DetectorWorkers& workers) : own_(own), workers_(workers) {}

void TiledFaceSearch::start(const cv::Mat& rgb) {
    CV_Assert(rgb.type() == CV_8UC3 && !rgb.empty());
    image_ = rgb;
    tiles_ = lay_out_tiles(rgb.size());
    finds_.assign(tiles_.size(), {});
    stream_.emplace(workers_, tiles_.size(),
                    [this](std::size_t index, DetectorModels& models) { search_tile(index, models); });
}

void TiledFaceSearch::search_tile(std::size_t index, DetectorModels& models) {
    const SearchTile& tile = tiles_[index];
    cv::Mat input;
    scale_tile(image_, tile, input);
    finds_[index] = models.network().detect(input, kMinSmallFaceScore);
}

void TiledFaceSearch::rows_ready(const cv::Mat& rgb, int rows) {
    if (!stream_) start(rgb);
    CV_Assert(rgb.data == image_.data && rgb.size() == image_.size());
    const auto complete = std::partition_point(tiles_.begin(), tiles_.end(),
                                               [&](const SearchTile& tile) { return tile.source.br().y <= rows; });
    stream_->release(static_cast<std::size_t>(complete - tiles_.begin()));
}

std::vector<FaceCandidate> TiledFaceSearch::finish(const cv::Mat& rgb) {
    rows_ready(rgb, rgb.rows);
    stream_->finish(own_);
    std::vector<FaceCandidate> found;
    for (std::size_t i = 0; i < tiles_.size(); ++i) add_finds(tiles_[i], rgb.size(), finds_[i], found);
    std::vector<FaceCandidate> merged = merge_candidates(std::move(found));
    // Boxes may reach past the image; they stay whole, so that a check
    // centred on the face sees it as the network did.
    const cv::Rect2d image_rect(0, 0, rgb.cols, rgb.rows);
    std::erase_if(merged, [&](const FaceCandidate& face) { return (face.box & image_rect).area() <= 0; });
    return merged;
}

std::vector<FaceCandidate> search_faces(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers) {
    TiledFaceSearch search(own, workers);
    return search.finish(rgb);
}

}  // namespace tavro::platform::linux_backend
