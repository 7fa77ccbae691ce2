// For tests and tools that run the worker's backends directly: an image file
// opened as the library opens it before the worker gets it, and the
// detection of a file by path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "protocol/face_boxes.h"
#include "worker/decode/decoder_libraries.h"
#include "worker/faces/face_detector.h"

namespace tavro::test {

class OpenedImage {
public:
    explicit OpenedImage(const std::filesystem::path& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
    ~OpenedImage() {
        if (fd_ >= 0) close(fd_);
    }
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;
    int descriptor() const { return fd_; }

private:
    int fd_;
};

// The backends' libraries, started once for the process.
inline void start_decoders() {
    static const bool started = worker::start_decoding_libraries("tavro-tests");
    static_cast<void>(started);
}

inline protocol::FaceSearchResult detect_faces_in(const std::filesystem::path& path) {
    start_decoders();
    const OpenedImage file(path);
    if (file.descriptor() < 0) return {false, {}, "the file could not be opened"};
    return worker::search_faces(file.descriptor());
}

}  // namespace tavro::test
