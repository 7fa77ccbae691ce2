#include "worker/faces/tiled_face_search.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "worker/faces/blazeface_decoding.h"
#include "worker/faces/candidate_merging.h"

namespace tavro::worker {
namespace {

// Neighbouring tiles share at least this fraction of their side, enough for
// every face small enough to be this tier's job to lie wholly in one tile.
constexpr double kTileOverlap = 1.0 / 6.0;
// A tier's tiles may be this much larger than 1/divisor of the long edge
// where that saves a column: on a 3:2 image, tiles of 1/2 then come 2 to a
// row instead of 3 (overlapping by half), and faces shrink by 9% in them,
// still above the size that the next tier finds.
constexpr double kMaxTileGrowth = 1.1;
// How far a box may reach past an inner tile edge and still count as whole.
constexpr double kEdgeTolerance = 0.1;

// How many tiles of side `tile` cover `length`; the overlap may come out a
// little short of nominal rather than add a tile.
int tile_count(int length, int tile) {
    if (length <= tile) return 1;
    const double stride = tile * (1.0 - kTileOverlap);
    return std::max(2, static_cast<int>(std::ceil((length - tile) / stride - 0.05)) + 1);
}

// Start positions of tiles of side `tile` that cover `length`, evenly spread.
std::vector<int> tile_starts(int length, int tile) {
    const int count = tile_count(length, tile);
    if (count == 1) return {0};
    std::vector<int> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(static_cast<int>(std::lround(static_cast<double>(i) * (length - tile) / (count - 1))));
    return starts;
}

// The tiles' side at 1/`divisor` of the long edge, or a little more where
// that takes a column fewer.
int tier_side(int long_edge, int divisor) {
    const int nominal = std::max(1, static_cast<int>(std::lround(static_cast<double>(long_edge) / divisor)));
    const int count = tile_count(long_edge, nominal);
    if (count < 2) return nominal;
    const int fewer = static_cast<int>(std::ceil(long_edge / (1.0 + (count - 2) * (1.0 - kTileOverlap))));
    return fewer <= nominal * kMaxTileGrowth && tile_count(long_edge, fewer) < count ? fewer : nominal;
}

// The network's input for `length` pixels of a tile of side `side`.
int input_length(int length, int side) {
    const long scaled = std::lround(static_cast<double>(length) * kNetworkInput.width / side);
    return static_cast<int>(std::clamp(scaled, 1L, static_cast<long>(kNetworkInput.width)));
}

// One tier: tiles of 1/`divisor` of the long edge, each scaled to the network's input.
void add_tier(const cv::Size& image, int divisor, std::vector<SearchTile>& tiles) {
    const int long_edge = std::max(image.width, image.height);
    const int side = tier_side(long_edge, divisor);
    const bool from_half = side >= 2 * kNetworkInput.width && image.width >= 2 && image.height >= 2;
    const cv::Rect image_rect({}, image);
    const cv::Rect half_rect(0, 0, image.width / 2, image.height / 2);
    for (int top : tile_starts(image.height, side)) {
        for (int left : tile_starts(image.width, side)) {
            cv::Rect source = cv::Rect(left, top, side, side) & image_rect;
            if (from_half) {
                // Out to even corners, less the odd last row or column.
                const cv::Point start(left / 2, top / 2);
                const cv::Point end((left + side + 1) / 2, (top + side + 1) / 2);
                const cv::Rect half = cv::Rect(start, end) & half_rect;
                source = cv::Rect(half.x * 2, half.y * 2, half.width * 2, half.height * 2);
            }
            tiles.push_back(
                {source, {input_length(source.width, side), input_length(source.height, side)}, from_half});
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
        found.push_back(face);
    }
}

}  // namespace

std::vector<SearchTile> lay_out_tiles(const cv::Size& image) {
    const int long_edge = std::max(image.width, image.height);
    std::vector<SearchTile> tiles;
    add_tier(image, 1, tiles);
    // Enlarging a tile adds no detail, only time: smaller images get tiles
    // of 1/2, the smallest none.
    for (int divisor : {4, 2}) {
        if (long_edge / divisor < kNetworkInput.width) continue;
        add_tier(image, divisor, tiles);
        break;
    }
    std::stable_sort(tiles.begin(), tiles.end(), [](const SearchTile& a, const SearchTile& b) {
        return a.source.br().y < b.source.br().y;
    });
    return tiles;
}

void halve_rows(const cv::Mat& rgb, cv::Mat& half, int first, int last) {
    if (last <= first) return;
    const cv::Rect rows(0, first, half.cols, last - first);
    // Exactly 2:1, which OpenCV averages 2x2 at a time.
    cv::resize(rgb(cv::Rect(0, 2 * first, 2 * half.cols, 2 * rows.height)), half(rows), rows.size(), 0, 0,
               cv::INTER_AREA);
}

void scale_tile(const cv::Mat& rgb, const cv::Mat& half, const SearchTile& tile, cv::Mat& input) {
    input.create(kNetworkInput, CV_8UC3);
    input.setTo(cv::Scalar::all(0));
    cv::Mat scaled = input(cv::Rect({}, tile.input));
    const cv::Rect source = tile.from_half ? cv::Rect(tile.source.x / 2, tile.source.y / 2, tile.source.width / 2,
                                                      tile.source.height / 2)
                                           : tile.source;
    const bool shrinks = tile.input.width < source.width;
    cv::resize((tile.from_half ? half : rgb)(source), scaled, tile.input, 0, 0,
               shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
}

TiledFaceSearch::TiledFaceSearch(DetectorModels& own, DetectorWorkers& workers) : own_(own), workers_(workers) {}

void TiledFaceSearch::start(const cv::Mat& rgb) {
    CV_Assert(rgb.type() == CV_8UC3 && !rgb.empty());
    image_ = rgb;
    tiles_ = lay_out_tiles(rgb.size());
    if (std::any_of(tiles_.begin(), tiles_.end(), [](const SearchTile& tile) { return tile.from_half; }))
        half_.create(rgb.rows / 2, rgb.cols / 2, CV_8UC3);
    finds_.assign(tiles_.size(), {});
    stream_.emplace(workers_, tiles_.size(),
                    [this](std::size_t index, DetectorModels& models) { search_tile(index, models); });
}

void TiledFaceSearch::search_tile(std::size_t index, DetectorModels& models) {
    const SearchTile& tile = tiles_[index];
    cv::Mat input;
    scale_tile(image_, half_, tile, input);
    finds_[index] = models.network().detect(input, kLandmarkCheckScore);
}

void TiledFaceSearch::rows_ready(const cv::Mat& rgb, int rows) {
    if (!stream_) start(rgb);
    CV_Assert(rgb.data == image_.data && rgb.size() == image_.size());
    if (!half_.empty()) {
        // Before the tiles that read them are handed on.
        const int halved = std::min(rows / 2, half_.rows);
        halve_rows(rgb, half_, halved_rows_, halved);
        halved_rows_ = std::max(halved_rows_, halved);
    }
    const auto complete = std::partition_point(tiles_.begin(), tiles_.end(),
                                               [&](const SearchTile& tile) { return tile.source.br().y <= rows; });
    stream_->release(static_cast<std::size_t>(complete - tiles_.begin()));
}

std::vector<FaceCandidate> TiledFaceSearch::finish(const cv::Mat& rgb) {
    rows_ready(rgb, rgb.rows);
    stream_->finish(own_);
    std::vector<FaceCandidate> found;
    for (std::size_t i = 0; i < tiles_.size(); ++i) add_finds(tiles_[i], rgb.size(), finds_[i], found);
    std::vector<FaceCandidate> merged = merge_candidates_in_two_tiers(std::move(found), kHogCheckScore);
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

}  // namespace tavro::worker
