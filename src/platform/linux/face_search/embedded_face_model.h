// The BlazeFace model bytes, linked into the library at build time.
#pragma once

#include <span>

namespace tavro::platform::linux_backend {

std::span<const unsigned char> embedded_face_model();

}  // namespace tavro::platform::linux_backend
