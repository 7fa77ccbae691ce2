// The one diagnostic line the library writes, when face detection fails.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// The file's name without its folders, as a file URL's last path component gives it.
std::string last_path_component(std::string_view path);

// Control characters, line separators and invisible format characters
// (bidi controls, zero-width characters, the BOM) become escapes (\n, \xNN,
// \uNNNN, \UNNNNNNNN), so that the line stays one line and reads as it is
// stored; so do the bytes of text that is not UTF-8.
std::string escape_control_characters(std::string_view text);

// "tavro_face_focus: Vision failed on <name>: <error>\n", "unknown error" when there is no text.
void write_detection_failure(std::FILE* stream, std::string_view path,
                             const std::optional<std::string>& error);

}  // namespace tavro
