// The face detector role in the worker: faces of the file behind a descriptor.
#pragma once

#include "protocol/face_boxes.h"

namespace tavro::worker {

// Decodes the file behind `descriptor` (borrowed) and runs the search to its
// end, on the worker's detection threads. Throws nothing: a failure is a
// detection that did not succeed, with its reason.
protocol::FaceSearchResult search_faces(int descriptor);

}  // namespace tavro::worker
