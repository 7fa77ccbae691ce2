// Strict UTF-8 check for text that arrives from the host.
#pragma once

#include <string_view>

namespace tavro {

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace tavro
