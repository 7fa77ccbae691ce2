/*
 * Writes the one-line report of a failed detection: the path is cut to its last component, and
 * both it and the error text are escaped so that neither can break the line.
 */
#include "diagnostic_line.h"

namespace tavro {

std::string last_path_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // A path of slashes alone, such as "///", has shrunk to "/" by now; "/a/b/" has become "/a/b"
    // and yields "b".
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string escape_control_characters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20 where char is
        // signed; they pass through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

void write_detection_failure(std::FILE* stream, std::string_view path,
                             const std::optional<std::string>& error) {
    const std::string name = escape_control_characters(last_path_component(path));
    const std::string reason =
        error && !error->empty() ? escape_control_characters(*error) : "unknown error";
    std::fprintf(stream, "tavro_face_focus: Vision failed on %s: %s\n", name.c_str(), reason.c_str());
}

}  // namespace tavro
