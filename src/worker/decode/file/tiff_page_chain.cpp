/*
 * Finds where a TIFF's chain of directories would have to end to keep a given number of pages. The
 * header settles the byte order and the field widths once; the walk then reads just each
 * directory's entry count and next offset, skipping the entries. The page limit also ends a chain
 * that loops back on itself.
 */
#include "worker/decode/file/tiff_page_chain.h"

#include <string>

namespace tavro::worker {
namespace {

class TiffReader {
public:
    TiffReader(const OpenedFile& file, bool big_endian) : file_(file), big_endian_(big_endian) {}

    // The unsigned integer of `size` bytes at `offset`, or nothing past the file's end.
    std::optional<std::uint64_t> integer(std::int64_t offset, int size) const {
        unsigned char bytes[8] = {};
        if (offset < 0 || file_.read_at(offset, bytes, static_cast<std::size_t>(size)) != size) return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            // Bytes are taken most significant first: little-endian 2A 00 is read from index 1
            // down, giving 0x002A, which is 42.
            const int at = big_endian_ ? i : size - 1 - i;
            value = (value << 8) | bytes[at];
        }
        return value;
    }

private:
    const OpenedFile& file_;
    bool big_endian_;
};

}  // namespace

std::optional<TiffChainCut> tiff_chain_cut(const OpenedFile& file, int pages) {
    const std::string head = file.head(4);
    if (head.size() < 4 || (head.compare(0, 2, "II") != 0 && head.compare(0, 2, "MM") != 0)) return std::nullopt;
    const TiffReader reader(file, head[0] == 'M');
    const auto magic = reader.integer(2, 2);
    if (!magic || (*magic != 42 && *magic != 43)) return std::nullopt;
    const bool big = *magic == 43;
    const int offset_size = big ? 8 : 4;
    const int count_size = big ? 8 : 2;
    const int entry_size = big ? 20 : 12;
    auto directory = reader.integer(big ? 8 : 4, offset_size);
    for (int page = 1; directory && *directory != 0; ++page) {
        const auto entries = reader.integer(static_cast<std::int64_t>(*directory), count_size);
        // The bound keeps the multiplication below from overflowing 64 bits.
        if (!entries || *entries > (std::uint64_t{1} << 32)) return std::nullopt;
        // The next offset follows the entries: a classic directory at 8 with 3 entries has it at 8
        // + 2 + 3 * 12 = 46.
        const std::int64_t next_field =
            static_cast<std::int64_t>(*directory + count_size + *entries * entry_size);
        if (page == pages) {
            const auto next = reader.integer(next_field, offset_size);
            // Zero means the chain already ends here, so there is nothing to cut.
            if (!next || *next == 0) return std::nullopt;
            return TiffChainCut{next_field, offset_size};
        }
        directory = reader.integer(next_field, offset_size);
    }
    return std::nullopt;
}

}  // namespace tavro::worker
