// The models' bytes, linked into the library at build time: BlazeFace, the
// face landmark model's presence branch and RetinaFace (all ONNX).
#pragma once

#include <span>

namespace tavro::worker {

std::span<const unsigned char> embedded_face_model();
std::span<const unsigned char> embedded_landmark_model();
std::span<const unsigned char> embedded_retinaface_model();

}  // namespace tavro::worker
