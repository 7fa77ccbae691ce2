// Scriptable face detector: the detection that the next call returns.
#pragma once

#include "host/platform/face_detector.h"

#include <functional>

namespace tavro::fake {

extern platform::FaceDetection face_detector_script;
// When set, detection runs it right after logging, in place of the script.
extern std::function<void()> face_detector_thrower;

void reset_face_detector();

}  // namespace tavro::fake
