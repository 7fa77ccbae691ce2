// Strict UTF-8 decoding for text that arrives from the host.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavro {

// The length of the well-formed UTF-8 sequence that `text` starts with, or 0
// when it starts with none (overlong forms, surrogates and code points past
// U+10FFFF are not well-formed). An empty text starts with none.
std::size_t utf8_sequence_length(std::string_view text);

// The code point of one well-formed sequence, as utf8_sequence_length measured it.
char32_t utf8_code_point(std::string_view sequence);

// Whether `code` is a format character (Unicode's category Cf: bidi
// controls, zero-width characters, the BOM, the soft hyphen, tags...),
// which shows nothing and can reorder or hide the text around it.
bool is_format_character(char32_t code);

}  // namespace tavro
