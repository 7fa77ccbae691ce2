/*
 * Answers detection from a script: a call first adds its path to face_focus_events, then runs the
 * thrower if set, then returns a copy of the script. Resetting leaves the events alone.
 */
#include "fake_face_detector.h"

#include "fake_image_source.h"

namespace tavro::fake {

platform::FaceDetection face_detector_script;
std::function<void()> face_detector_thrower;

void reset_face_detector() {
    face_detector_script = {true, {}, std::nullopt};
    face_detector_thrower = nullptr;
}

}  // namespace tavro::fake

namespace tavro::platform {

FaceDetection detect_faces(const std::filesystem::path& path) {
    fake::face_focus_events.push_back("detect " + path.string());
    if (fake::face_detector_thrower) fake::face_detector_thrower();
    return fake::face_detector_script;
}

}  // namespace tavro::platform
