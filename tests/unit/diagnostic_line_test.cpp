// What the diagnostic line escapes: every character that would break the
// line, hide part of it or show it in another order than it is stored.
#include <gtest/gtest.h>

#include <string>

#include "host/face_focus/diagnostic_line.h"

namespace {

// The first field only labels a failure; the other two are UTF-8 bytes in and the exact bytes
// expected out.
struct EscapeCase {
    const char* what;
    std::string text;
    std::string escaped;
};

TEST(DiagnosticLine, EscapesInvisibleAndReorderingCharactersButKeepsVisibleText) {
    const EscapeCase cases[] = {
        {"plain text", "photo.jpg", "photo.jpg"},
        {"letters beyond ASCII", "\xc3\xa9t\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb7",
         "\xc3\xa9t\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb7"},
        {"right-to-left override", "x\xe2\x80\xaegpj.exe", "x\\u202egpj.exe"},
        {"every bidi embedding and override",
         "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"bidi isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"zero-width space, joiners and marks",
         "a\xe2\x80\x8b" "b\xe2\x80\x8c" "c\xe2\x80\x8d" "d\xe2\x80\x8e" "e\xe2\x80\x8f",
         "a\\u200bb\\u200cc\\u200dd\\u200ee\\u200f"},
        {"word joiner and invisible operators", "\xe2\x81\xa0\xe2\x81\xa4", "\\u2060\\u2064"},
        {"byte order mark", "\xef\xbb\xbfname", "\\ufeffname"},
        {"soft hyphen", "na\xc2\xadme", "na\\u00adme"},
        {"Arabic letter mark", "\xd8\x9c", "\\u061c"},
        {"a tag character past the BMP", "\xf3\xa0\x80\x81", "\\U000e0001"},
        {"controls as before", "a\nb\x1b", "a\\nb\\x1b"},
        {"next to format characters, not format ones: U+2010 and U+2070", "\xe2\x80\x90\xe2\x81\xb0",
         "\xe2\x80\x90\xe2\x81\xb0"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tavro::escape_control_characters(c.text), c.escaped);
    }
}

}  // namespace
