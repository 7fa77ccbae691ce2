#include "worker/decode/vips/jpeg2000_levels.h"

#include <cstddef>
#include <cstdint>

namespace tavro::worker {
namespace {

constexpr std::size_t kHeaderBytes = 64 * 1024;
constexpr std::uint8_t kStartOfCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ
constexpr std::uint8_t kCodingStyle = 0x52;                               // COD
constexpr std::uint8_t kStartOfTile = 0x90;                               // SOT: the main header ends

}  // namespace

int jpeg2000_levels(VipsSource* source) {
    unsigned char* bytes = nullptr;
    const gint64 available = vips_source_sniff_at_most(source, &bytes, kHeaderBytes);
    if (bytes == nullptr || available < 4) {
        vips_error_clear();
        return 0;
    }
    const auto size = static_cast<std::size_t>(available);
    std::size_t at = 0;
    while (at + 4 <= size && !(bytes[at] == kStartOfCodestream[0] && bytes[at + 1] == kStartOfCodestream[1] &&
                               bytes[at + 2] == kStartOfCodestream[2] && bytes[at + 3] == kStartOfCodestream[3]))
        ++at;
    // Marker segments after SOC: FF xx, a 16-bit length that counts itself, the body.
    for (at += 2; at + 4 <= size && bytes[at] == 0xFF && bytes[at + 1] != kStartOfTile;) {
        const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        // COD: Scod, progression order, two bytes of layers, MCT, then the levels.
        if (bytes[at + 1] == kCodingStyle) return at + 9 < size && length >= 7 ? bytes[at + 9] : 0;
        if (length < 2) break;
        at += 2 + length;
    }
    return 0;
}

}  // namespace tavro::worker
