// The one place where the RAW and BMP decoders open and read an image file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro::platform::linux_backend {

// A regular file opened for reading, closed when this goes.
class OpenedFile {
public:
    // The file, or nothing when the path names no regular file (a directory,
    // FIFO, socket or device is never an image; a symlink counts as what it
    // points to). The type is judged on the open descriptor, so nothing can be
    // swapped in between the test and the reads.
    static std::optional<OpenedFile> open(const std::filesystem::path& path);

    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    std::int64_t size() const { return size_; }
    // Up to `length` bytes from `offset` into `out`; the count read, short at
    // the end of the file, -1 on a read error.
    std::int64_t read_at(std::int64_t offset, void* out, std::size_t length) const;
    // The first `length` bytes (fewer when the file is shorter).
    std::string head(std::size_t length) const;
    // The whole file, or nothing when it is larger than `max_bytes` or cannot be read.
    std::optional<std::vector<unsigned char>> read_whole(std::int64_t max_bytes) const;

private:
    OpenedFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace tavro::platform::linux_backend
