/*
 * Serves libraw's reads from one buffered window of the file, the bytes from buffer_start_ up to
 * buffer_end_. Block and character reads call fill() first, which reloads the window when
 * position_ lies outside it. Seeking moves position_ alone, so a short jump can stay within the
 * buffered bytes.
 */
#include "worker/decode/libraw/raw_file_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace tavro::worker {
namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

}  // namespace

// Only a reference to `file` is kept, so it must outlive the stream.
RawFileStream::RawFileStream(const OpenedFile& file) : file_(file), buffer_(kReadAhead) {}

// Makes the byte at position_ available; false at the end of the file.
bool RawFileStream::fill() {
    if (position_ >= buffer_start_ && position_ < buffer_end_) return true;
    if (position_ < 0 || position_ >= file_.size()) return false;
    const std::int64_t got = file_.read_at(position_, buffer_.data(), buffer_.size());
    if (got <= 0) {
        failed_ = failed_ || got < 0;
        // The failed read may have overwritten part of the buffer, so the old window is dropped.
        buffer_start_ = buffer_end_ = 0;
        return false;
    }
    buffer_start_ = position_;
    buffer_end_ = position_ + got;
    return true;
}

int RawFileStream::read(void* out, size_t size, size_t count) {
    if (size == 0 || count == 0) return 0;
    const std::size_t wanted = size * count;
    // A product that wrapped around does not divide back to `count`.
    if (wanted / size != count) return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < wanted && fill()) {
        const std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
        const std::size_t n = std::min(wanted - done, static_cast<std::size_t>(buffer_end_ - buffer_start_) - at);
        std::memcpy(bytes + done, buffer_.data() + at, n);
        done += n;
        position_ += static_cast<std::int64_t>(n);
    }
    // Counts whole items as fread does: 10 bytes read at size 4 return 2, though position_ has
    // moved by 10.
    return static_cast<int>(done / size);
}

int RawFileStream::seek(INT64 offset, int whence) {
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += position_;
    else if (whence == SEEK_END) target += file_.size();
    else if (whence != SEEK_SET) return -1;
    // Like a file, the position may not go before the start but may pass the end.
    position_ = std::max<std::int64_t>(0, target);
    return 0;
}

int RawFileStream::get_char() {
    if (!fill()) return -1;
    // The bytes are unsigned, so 0xFF comes back as 255 and not as the -1 of the end.
    const int byte = buffer_[static_cast<std::size_t>(position_ - buffer_start_)];
    ++position_;
    return byte;
}

char* RawFileStream::gets(char* out, int length) {
    if (length <= 0) return nullptr;
    int n = 0;
    // One place is kept for the terminator; the newline is stored, as fgets does.
    while (n < length - 1) {
        const int c = get_char();
        if (c < 0) break;
        out[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    out[n] = '\0';
    return n > 0 ? out : nullptr;
}

// One whitespace-delimited token read as fscanf would read one value.
int RawFileStream::scanf_one(const char* format, void* value) {
    int c = get_char();
    while (c >= 0 && std::isspace(c)) c = get_char();
    if (c < 0) return EOF;
    char token[32] = {};
    std::size_t n = 0;
    // Stopping at 31 characters leaves the last zero of `token` to end the string for sscanf.
    while (c >= 0 && c != 0 && !std::isspace(c) && n < sizeof token - 1) {
        token[n++] = static_cast<char>(c);
        c = get_char();
    }
    return std::sscanf(token, format, value);
}

}  // namespace tavro::worker
