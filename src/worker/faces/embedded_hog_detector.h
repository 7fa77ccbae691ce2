// dlib's frontal face detector in dlib's plain serialisation, written by
// tools/serialise_hog_detector.cpp at build time and linked in.
#pragma once

#include <span>

namespace tavro::worker {

std::span<const char> embedded_hog_detector();

}  // namespace tavro::worker
