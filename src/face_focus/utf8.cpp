/*
 * Walks the text one sequence at a time: the lead byte sets how many continuation bytes must
 * follow and may narrow the range of the first. Empty text is valid.
 */
#include "utf8.h"

namespace tavro {

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            // Stray continuation bytes land here, as do 0xC0 and 0xC1, which could only start
            // overlong forms, and 0xF5 upward.
            return false;
        }
        // n - i counts the lead byte too: 0xE2 with one byte after it gives 2 <= 2 and is rejected
        // before the reads below.
        if (n - i <= static_cast<std::size_t>(extra)) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace tavro
