// The image file of one call as the RAW and BMP decoders read it: a
// descriptor the library opened in the host and passed to the worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro::worker {

// A regular file open for reading, borrowed: the descriptor stays its
// owner's, who keeps it open while this is used. Reads are positioned
// (pread), so they leave the descriptor's offset alone.
class OpenedFile {
public:
    // The file, or nothing when the descriptor holds no regular file (a
    // directory, FIFO, socket or device is never an image).
    static std::optional<OpenedFile> of(int descriptor);

    int descriptor() const { return fd_; }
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

}  // namespace tavro::worker
