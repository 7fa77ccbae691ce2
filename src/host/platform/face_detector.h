// Face detector role: face rectangles of an image file, or a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro::platform {

// One face, normalized to the upright image, origin at its bottom-left corner.
struct FaceRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct FaceDetection {
    bool succeeded = false;
    std::vector<FaceRect> faces;          // detector order; read only on success
    std::optional<std::string> error;     // on failure, the detector's text if it has one
};

// Reads the image from the file by itself and runs detection to its end.
FaceDetection detect_faces(const std::filesystem::path& path);

}  // namespace tavro::platform
