// The image file as the host opens it for the worker.
#pragma once

#include <filesystem>
#include <string>

#include "protocol/descriptors.h"

#include "host/backend_namespace.h"

namespace tavro::host {

struct OpenedImageFile {
    protocol::OwnedFd file;          // set when the path is a regular file that could be opened
    std::string shortage;  // set when the host itself ran short (descriptors, memory)
};

// Opens the path's bytes as given, read-only, close-on-exec, never as a
// controlling terminal and never blocking on a FIFO or a device; anything
// but a regular file is no image file.
OpenedImageFile open_image_file(const std::filesystem::path& path);

}  // namespace tavro::host
