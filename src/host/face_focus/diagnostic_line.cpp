/*
 * Prints one line about a failed detection, naming the file by the last part of its path and
 * giving the reason. Both texts pass through the escaper first, so a newline or a bidi override in
 * a file name shows up as a visible backslash sequence. Printable text, other valid UTF-8
 * included, goes through unchanged.
 */
#include "diagnostic_line.h"

#include "utf8.h"

namespace tavro {

// Trailing slashes go first, so "/a/b//" gives "b". The loop keeps the last character, so "//"
// ends as "/", and an empty path stays empty.
std::string last_path_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string escape_control_characters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto hex_escape = [](std::string& out, const char* prefix, unsigned value, int digits) {
        out += prefix;
        // Highest digit first: 0x1b with 2 digits takes shifts 4 and 0 and gives "1b".
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the c < 0x20 test.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex_escape(out, "\\x", c, 2);
        } else if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text.substr(i));
            if (length == 0) {
                // A byte of a path that is not UTF-8, as it is.
                hex_escape(out, "\\x", c, 2);
                // One byte only, so that a valid sequence starting at the next byte is still
                // recognised.
                ++i;
                continue;
            }
            const char32_t code = utf8_code_point(text.substr(i, length));
            // C1 controls (U+0085 among them) and the line and paragraph
            // separators end a line for some readers; format characters
            // (bidi overrides, zero-width ones) hide or reorder what the
            // line says.
            if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029 || is_format_character(code)) {
                // Four digits end at U+FFFF; U+E0001, for one, needs eight and becomes \U000e0001.
                if (code > 0xFFFF) {
                    hex_escape(out, "\\U", static_cast<unsigned>(code), 8);
                } else {
                    hex_escape(out, "\\u", static_cast<unsigned>(code), 4);
                }
            } else {
                out.append(text, i, length);
            }
            i += length;
            continue;
        } else {
            out += text[i];
        }
        ++i;
    }
    return out;
}

void write_detection_failure(std::FILE* stream, std::string_view path,
                             const std::optional<std::string>& error) {
    const std::string name = escape_control_characters(last_path_component(path));
    const std::string reason =
        error && !error->empty() ? escape_control_characters(*error) : "unknown error";
    // A null byte inside either text has become \x00 by now, so %s does not stop short at it.
    std::fprintf(stream, "tavro_face_focus: Vision failed on %s: %s\n", name.c_str(), reason.c_str());
}

}  // namespace tavro
