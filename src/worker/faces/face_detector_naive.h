// The detector without shrink-on-load, for benchmarks: the full-size image
// decoded, then searched exactly as the working image is.
#pragma once

#include "protocol/face_boxes.h"

namespace tavro::worker {

protocol::FaceSearchResult search_faces_at_full_size(int descriptor);

}  // namespace tavro::worker
