// The BlazeFace model bytes, linked into the library at build time.
#pragma once

#include <span>

namespace tavro::worker {

std::span<const unsigned char> embedded_face_model();

}  // namespace tavro::worker
