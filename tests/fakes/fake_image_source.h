// Scriptable image source: what opening a file gives, and a log of its life.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::fake {

struct ImageSourceScript {
    std::optional<int> image_count;  // none: the file cannot be opened as a source
    std::function<void()> thrower;   // when set, opening runs it right after logging
};

// The script for the next opens, and the events of the sources made so far.
extern ImageSourceScript image_source_script;
// Shared by every fake of the face-focus path, in the order things happened:
// "open <path>", "count", "release source", "detect <path>".
extern std::vector<std::string> face_focus_events;

void reset_image_source();

}  // namespace tavro::fake
