#include "worker/faces/retinaface_search.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "worker/faces/retinaface_decoding.h"
#include "worker/faces/retinaface_network.h"
#include "worker/faces/retinaface_pool.h"

namespace tavro::worker {
namespace {

// Starts of as few tiles of `tile` as cover `length` overlapping by at least
// kRetinaFaceTileOverlap, spread evenly.
std::vector<int> spread(int length, int tile) {
    if (length <= tile) return {0};
    const int count = (length - kRetinaFaceTileOverlap + (tile - kRetinaFaceTileOverlap) - 1) /
                      (tile - kRetinaFaceTileOverlap);
    std::vector<int> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(static_cast<int>(std::lround(static_cast<double>(i) * (length - tile) / (count - 1))));
    return starts;
}

double fine_scale_of(const cv::Size& size) {
    return std::min(static_cast<double>(kRetinaFaceFineLongEdge) / std::max(size.width, size.height),
                    static_cast<double>(kRetinaFaceFineShortEdge) / std::min(size.width, size.height));
}

cv::Size scaled_size(const cv::Size& size, double scale) {
    return {std::max(1, static_cast<int>(std::lround(size.width * scale))),
            std::max(1, static_cast<int>(std::lround(size.height * scale)))};
}

// Bilinear down to about 2/3 (as from the 1500 px working image to the fine
// copy: a third of INTER_AREA's time), area-averaged below.
cv::Mat scaled(const cv::Mat& rgb, double scale) {
    if (scale == 1) return rgb;
    cv::Mat out;
    cv::resize(rgb, out, scaled_size(rgb.size(), scale), 0, 0, scale < 2.0 / 3 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

// The network's candidates on `part`, put on a black tile of the pool's size
// so that every run has the one input size.
std::vector<FaceCandidate> run_on_tile(const cv::Mat& part) {
    cv::Mat tile(kRetinaFaceTile, CV_8UC3, cv::Scalar::all(0));
    part.copyTo(tile(cv::Rect({}, part.size())));
    RetinaFacePool::Lease lease(RetinaFacePool::shared());
    return lease.network().detect(tile);
}

// From a copy scaled by `scale` with its part at `origin` back to the image.
FaceCandidate to_image(FaceCandidate candidate, cv::Point origin, double scale) {
    const cv::Point2d shift(origin);
    candidate.box = cv::Rect2d((candidate.box.x + shift.x) / scale, (candidate.box.y + shift.y) / scale,
                               candidate.box.width / scale, candidate.box.height / scale);
    candidate.first_eye = (candidate.first_eye + shift) / scale;
    candidate.second_eye = (candidate.second_eye + shift) / scale;
    return candidate;
}

// Whether a candidate's centre lies in the part of `tile` that no neighbour
// covers better: half the overlap in from every side that is not the image's edge.
bool in_core(const FaceCandidate& candidate, const cv::Rect& tile, const cv::Size& image) {
    const double half = kRetinaFaceTileOverlap / 2.0;
    const double left = tile.x == 0 ? -1e9 : tile.x + half;
    const double top = tile.y == 0 ? -1e9 : tile.y + half;
    const double right = tile.br().x >= image.width ? 1e9 : tile.br().x - half;
    const double bottom = tile.br().y >= image.height ? 1e9 : tile.br().y - half;
    const double x = candidate.box.x + candidate.box.width / 2;
    const double y = candidate.box.y + candidate.box.height / 2;
    return x >= left && x < right && y >= top && y < bottom;
}

}  // namespace

cv::Size retinaface_fine_size(const cv::Size& size) { return scaled_size(size, fine_scale_of(size)); }

std::vector<cv::Rect> lay_out_retinaface_tiles(const cv::Size& size) {
    std::vector<cv::Rect> tiles;
    const int width = std::min(size.width, kRetinaFaceTile.width);
    const int height = std::min(size.height, kRetinaFaceTile.height);
    for (const int y : spread(size.height, kRetinaFaceTile.height))
        for (const int x : spread(size.width, kRetinaFaceTile.width)) tiles.emplace_back(x, y, width, height);
    return tiles;
}

std::vector<FaceCandidate> retinaface_search(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers) {
    if (rgb.empty()) return {};
    const int long_edge = std::max(rgb.cols, rgb.rows);
    const double fine_scale = fine_scale_of(rgb.size());
    // The coarse copy fills one tile, and is never enlarged.
    const double coarse_scale =
        std::min(1.0, static_cast<double>(std::min(kRetinaFaceTile.width, kRetinaFaceTile.height)) / long_edge);
    const cv::Mat fine = scaled(rgb, fine_scale);
    const cv::Mat coarse = scaled(rgb, coarse_scale);
    const std::vector<cv::Rect> tiles = lay_out_retinaface_tiles(fine.size());

    // One job a tile, and the coarse run last.
    std::vector<std::vector<FaceCandidate>> finds(tiles.size() + 1);
    workers.run_all(
        finds.size(),
        [&](std::size_t i, DetectorModels&) {
            if (i == tiles.size()) {
                for (const FaceCandidate& c : run_on_tile(coarse))
                    finds[i].push_back(to_image(c, {}, coarse_scale));
                return;
            }
            for (const FaceCandidate& c : run_on_tile(fine(tiles[i]))) {
                FaceCandidate in_fine = to_image(c, tiles[i].tl(), 1.0);
                if (in_core(in_fine, tiles[i], fine.size())) finds[i].push_back(to_image(in_fine, {}, fine_scale));
            }
        },
        own);
    std::vector<FaceCandidate> all;
    for (auto& found : finds) all.insert(all.end(), found.begin(), found.end());
    return suppress_overlaps(std::move(all), kRetinaFaceMaxIoU);
}

}  // namespace tavro::worker
