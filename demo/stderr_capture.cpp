/*
 * Points descriptor 2 at a memory file, then puts it back, reads the file and writes its text to
 * the real standard error. A process-wide mutex is held from construction until finish, so a
 * second capture waits for the first.
 */
#include "stderr_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace tavro::demo {

namespace {

std::mutex capture_lock;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

StderrCapture::StderrCapture() : hold_(capture_lock) {
    // A memory file rather than a pipe: a writer never blocks on a full buffer.
    memory_ = memfd_create("tavro-demo-stderr", MFD_CLOEXEC);
    if (memory_ < 0) return;
    std::fflush(stderr);
    // The copy is numbered 3 or above, clear of the standard descriptors.
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(memory_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) close(saved_);
        close(memory_);
        saved_ = memory_ = -1;
    }
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
    if (memory_ < 0) return text_;
    // Text still buffered in stdio must reach the memory file before descriptor 2 is restored.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    // pread keeps its own offset, since the writes have moved the file's.
    while ((n = pread(memory_, buffer, sizeof buffer, offset)) > 0) {
        text_.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    close(memory_);
    saved_ = memory_ = -1;
    write_all(STDERR_FILENO, text_);
    if (hold_.owns_lock()) hold_.unlock();
    return text_;
}

}  // namespace tavro::demo
