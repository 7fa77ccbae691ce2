// Where a TIFF's chain of directories is cut, in each layout TIFF files
// come in: classic and BigTIFF, little- and big-endian.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_images.h"
#include "worker/decode/file/tiff_page_chain.h"

namespace {

using namespace tavro::test;
using tavro::worker::OpenedFile;
using tavro::worker::tiff_chain_cut;

struct Layout {
    const char* name;
    bool big_endian;
    bool big_tiff;
};

void put(std::string& out, std::uint64_t value, int size, bool big_endian) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (big_endian ? size - 1 - i : i);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// A chain of `pages` directories of two (empty) entries each; the offset of
// each directory's next field goes to `next_fields`. `last_next` is what the
// last directory's next field holds (0: the chain ends).
std::string chain(const Layout& layout, int pages, std::vector<std::int64_t>& next_fields,
                  std::uint64_t last_next = 0) {
    const int offset_size = layout.big_tiff ? 8 : 4;
    const int count_size = layout.big_tiff ? 8 : 2;
    const int entry_size = layout.big_tiff ? 20 : 12;
    std::string file = layout.big_endian ? "MM" : "II";
    put(file, layout.big_tiff ? 43 : 42, 2, layout.big_endian);
    if (layout.big_tiff) {
        put(file, 8, 2, layout.big_endian);
        put(file, 0, 2, layout.big_endian);
    }
    const std::int64_t first = layout.big_tiff ? 16 : 8;
    put(file, first, offset_size, layout.big_endian);
    const std::int64_t directory_size = count_size + 2 * entry_size + offset_size;
    for (int page = 0; page < pages; ++page) {
        put(file, 2, count_size, layout.big_endian);
        file.append(2 * entry_size, '\0');
        next_fields.push_back(static_cast<std::int64_t>(file.size()));
        const std::uint64_t next = page + 1 < pages ? first + (page + 1) * directory_size : last_next;
        put(file, next, offset_size, layout.big_endian);
    }
    return file;
}

class Opened {
public:
    explicit Opened(const std::filesystem::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Opened() {
        if (fd_ >= 0) close(fd_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    OpenedFile file() const { return *OpenedFile::of(fd_); }

private:
    int fd_;
};

TEST(TiffPageChain, IsCutAfterTheBoundInEveryLayout) {
    ScratchDir dir;
    for (const Layout& layout : {Layout{"classic, little-endian", false, false},
                                 Layout{"classic, big-endian", true, false},
                                 Layout{"BigTIFF, little-endian", false, true},
                                 Layout{"BigTIFF, big-endian", true, true}}) {
        SCOPED_TRACE(layout.name);
        std::vector<std::int64_t> next_fields;
        write_bytes(dir.file("pages.tif"), chain(layout, 5, next_fields));
        const Opened opened(dir.file("pages.tif"));
        const auto cut = tiff_chain_cut(opened.file(), 3);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->offset, next_fields[2]);
        EXPECT_EQ(cut->size, layout.big_tiff ? 8 : 4);
        // A chain that ends by the bound, at it or before, is read whole.
        EXPECT_FALSE(tiff_chain_cut(opened.file(), 5));
        EXPECT_FALSE(tiff_chain_cut(opened.file(), 6));
    }
}

TEST(TiffPageChain, IsLeftAloneWhereItIsNoChainToCut) {
    ScratchDir dir;
    std::vector<std::int64_t> next_fields;
    const Layout classic{"classic", false, false};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"not a TIFF", "GIF89a and more bytes after it"},
        {"cut inside the magic", "II*"},
        // The third directory points past the end, before the fourth, where
        // the cut would be: libtiff reports that itself.
        {"next directory outside the file", chain(classic, 3, next_fields, 1u << 30)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_bytes(dir.file("file.tif"), bytes);
        const Opened opened(dir.file("file.tif"));
        EXPECT_FALSE(tiff_chain_cut(opened.file(), 4));
    }
}

}  // namespace
