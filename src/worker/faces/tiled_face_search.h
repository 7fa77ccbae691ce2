// BlazeFace over the whole image and over overlapping tiles, for small faces.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "worker/faces/detector_models.h"
#include "worker/faces/detector_workers.h"
#include "worker/faces/face_candidate.h"

namespace tavro::worker {

// One input of the network: a square of the image, shrunk (or enlarged) to
// `input`, at most the network's input size, on the top-left of that input.
struct SearchTile {
    cv::Rect source;  // in the image's pixels
    cv::Size input;
    // Scaled from the half-size copy of the image (its source then has even
    // corners): a tile that shrinks by 2 or more costs a quarter as much so.
    bool from_half = false;
};

// The whole image finds faces of about 1/16 of its long edge and up; tiles
// of 1/4 of the long edge bring that down to about 1/50, or on an image too
// small for those (under 1024 px), tiles of 1/2, or none. The faces between
// the whole image's and the 1/4 tier's are RetinaFace's too, which found
// every one that a tier of 1/2 added on the tuning halves. Ordered by their
// bottom row, the order in which a decoder completes them.
std::vector<SearchTile> lay_out_tiles(const cv::Size& image);

// The half-size copy's rows [first, last) from `rgb`'s rows [2 first, 2 last);
// `half` is (rgb.cols / 2) x (rgb.rows / 2), so an odd last row or column is left out.
void halve_rows(const cv::Mat& rgb, cv::Mat& half, int first, int last);

// The tile of `rgb` (or of its half-size copy) scaled into the network's
// input, the rest of it black.
void scale_tile(const cv::Mat& rgb, const cv::Mat& half, const SearchTile& tile, cv::Mat& input);

// A search that can start while the image is still being decoded: a tile
// runs on the workers as soon as all its rows are in, so that most of the
// network runs are over by the time the last row is.
class TiledFaceSearch {
public:
    // `own` is the calling thread's models, used once the image is complete.
    TiledFaceSearch(DetectorModels& own, DetectorWorkers& workers);

    // Rows [0, rows) of `rgb` (8-bit RGB) hold their final pixels. The image
    // keeps its size and buffer for the whole search.
    void rows_ready(const cv::Mat& rgb, int rows);

    // Merged face candidates once all of `rgb` is final, boxes in its pixels
    // (whole, even where they reach past the image), best score first. Those
    // under kHogCheckScore are merged apart and kept only where no stronger
    // one lies.
    std::vector<FaceCandidate> finish(const cv::Mat& rgb);

private:
    void start(const cv::Mat& rgb);
    void search_tile(std::size_t index, DetectorModels& models);

    DetectorModels& own_;
    DetectorWorkers& workers_;
    cv::Mat image_;
    cv::Mat half_;  // empty when no tile is scaled from it
    int halved_rows_ = 0;
    std::vector<SearchTile> tiles_;
    std::vector<std::vector<FaceCandidate>> finds_;
    // Last, so that it waits for the running tiles before the rest goes.
    std::optional<DetectorWorkers::Stream> stream_;
};

// The search on an image that is already complete.
std::vector<FaceCandidate> search_faces(const cv::Mat& rgb, DetectorModels& own, DetectorWorkers& workers);

}  // namespace tavro::worker
