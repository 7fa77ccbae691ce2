// tavro_face_focus: readability check, detection, focus computation.
#include <cstring>
#include <exception>
#include <vector>

#include "compute_focus.h"
#include "diagnostic_line.h"
#include "host/platform/face_detector.h"
#include "host/platform/image_source.h"
#include "host/run_catching_all.h"
#include "tavro_vision.h"

namespace {

// At least one image in the file; the source is released before the count is judged.
bool holds_an_image(const std::filesystem::path& path) {
    int count = 0;
    {
        auto source = tavro::platform::open_image_source(path);
        if (!source) return false;
        count = source->image_count();
    }
    return count > 0;
}

tavro::platform::FaceDetection run_detection(const std::filesystem::path& path) {
    try {
        return tavro::platform::detect_faces(path);
    } catch (const std::exception& e) {
        // An exception must never cross into the host; it is a failed detection.
        return {false, {}, std::string(e.what())};
    }
}

int32_t face_focus(const char* path, double* out_x, double* out_y) {
    if (path == nullptr) return -1;
    // A path is bytes: one that is not UTF-8 is opened as it is, and escaped in the line.
    const std::string_view text(path, std::strlen(path));
    const std::filesystem::path file(text);

    if (!holds_an_image(file)) return -1;

    const tavro::platform::FaceDetection detection = run_detection(file);
    if (!detection.succeeded) {
        tavro::write_detection_failure(stderr, text, detection.error);
        return -2;
    }

    std::vector<tavro::FaceBox> boxes;
    boxes.reserve(detection.faces.size());
    for (const auto& face : detection.faces) boxes.push_back({face.x, face.y, face.width, face.height});

    const tavro::Focus focus = tavro::compute_focus(boxes);
    if (focus.point) {
        if (out_x) *out_x = focus.point->x;
        if (out_y) *out_y = focus.point->y;
    }
    return focus.face_count;
}

// Whatever stopped the call, it is a failed detection: -2 and its one line,
// or -2 alone when not even the line can be made.
int32_t report_failure(const char* path, const char* reason) {
    return tavro::run_catching_all(
        [&] {
            std::optional<std::string> error;
            if (reason != nullptr) error = reason;
            tavro::write_detection_failure(stderr, path != nullptr ? path : "", error);
            return int32_t{-2};
        },
        [](const char*) { return int32_t{-2}; });
}

}  // namespace

extern "C" int32_t tavro_face_focus(const char* path, double* out_x, double* out_y) {
    return tavro::run_catching_all([&] { return face_focus(path, out_x, out_y); },
                                   [&](const char* reason) { return report_failure(path, reason); });
}
