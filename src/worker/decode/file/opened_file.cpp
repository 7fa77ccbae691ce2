/*
 * Wraps a borrowed descriptor for reads at given positions. of() admits regular files only and
 * takes the size once; head() and read_whole() both go through read_at(), so they share its
 * handling of short and interrupted reads.
 */
#include "worker/decode/file/opened_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::worker {

std::optional<OpenedFile> OpenedFile::of(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return OpenedFile(descriptor, status.st_size);
}

std::int64_t OpenedFile::read_at(std::int64_t offset, void* out, std::size_t length) const {
    std::size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(out);
    // pread may return less than asked, so each round continues from `done`; zero bytes mean the
    // end of the file.
    while (done < length) {
        const ssize_t got = pread(fd_, bytes + done, length - done, offset + static_cast<std::int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::string OpenedFile::head(std::size_t length) const {
    std::string bytes(length, '\0');
    const std::int64_t got = read_at(0, bytes.data(), length);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

std::optional<std::vector<unsigned char>> OpenedFile::read_whole(std::int64_t max_bytes) const {
    if (size_ > max_bytes) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size_));
    // The size dates from of(): a file that has shrunk since then reads short and is refused.
    if (read_at(0, bytes.data(), bytes.size()) != size_) return std::nullopt;
    return bytes;
}

}  // namespace tavro::worker
