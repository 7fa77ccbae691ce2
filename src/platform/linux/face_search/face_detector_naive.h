// The detector without shrink-on-load, for benchmarks: the full-size image
// decoded, then searched exactly as the working image is.
#pragma once

#include "platform/face_detector.h"

namespace tavro::platform::linux_backend {

FaceDetection detect_faces_at_full_size(int descriptor);

}  // namespace tavro::platform::linux_backend
