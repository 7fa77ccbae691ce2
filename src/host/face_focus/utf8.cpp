/*
 * Measures, decodes and classifies UTF-8 text one sequence at a time. The decoder validates
 * nothing, so it must be given exactly the bytes that a nonzero measured length covers.
 */
#include "utf8.h"

namespace tavro {

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    // C0 and C1 could only begin overlong forms, so they end in the 0 branch, as do stray
    // continuation bytes and F5 to FF.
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
        return 0;
    }
    // Must precede the reads below: E2 82 at the end of the text has size 2 and extra 2, so it
    // gives 0 before s[2] is touched.
    if (text.size() <= extra) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (std::size_t k = 2; k <= extra; ++k) {
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    }
    return extra + 1;
}

char32_t utf8_code_point(std::string_view sequence) {
    const auto* s = reinterpret_cast<const unsigned char*>(sequence.data());
    if (sequence.size() == 1) return s[0];
    // Indexed by sequence length; the mask strips the lead byte's length marker.
    static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t code = s[0] & kLeadBits[sequence.size()];
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    for (std::size_t k = 1; k < sequence.size(); ++k) code = (code << 6) | (s[k] & 0x3F);
    return code;
}

bool is_format_character(char32_t code) {
    // Unicode 15's category Cf, as ranges.
    static constexpr char32_t kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    // Both ends are inclusive, so a single code point is a range with equal ends.
    for (const auto& range : kRanges) {
        if (code >= range[0] && code <= range[1]) return true;
    }
    return false;
}

}  // namespace tavro
