#include "platform/linux/vips/private_file_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/descriptors.h"

namespace tavro::platform::linux_backend {
namespace {

std::string with_errno(const char* what, int error) {
    char text[128] = "";
    // The GNU strerror_r, which may return a static string instead of filling `text`.
    return std::string(what) + ": " + strerror_r(error, text, sizeof text);
}

ssize_t read_retrying(int fd, void* buffer, std::size_t length) {
    ssize_t n;
    do n = read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    return n;
}

std::size_t whole_pages(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The file's bytes, read whole: at most `size` of them, fewer when it shrinks
// meanwhile. They are mapped memory of their own rather than the allocator's:
// read on the host's calling threads, they would otherwise stay with each
// thread's allocator arena after the call.
GObjectPtr<VipsSource> read_into_memory(int fd, std::size_t size) {
    void* mapped = size > 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                            : MAP_FAILED;
    if (mapped == MAP_FAILED) {
        note_file_failure(size > 0 ? "the file does not fit in memory" : "the file is empty");
        return nullptr;
    }
    auto* bytes = static_cast<char*>(mapped);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read_retrying(fd, bytes + got, size - got);
        if (n < 0) {
            note_file_failure(with_errno("the file could not be read", errno));
            munmap(mapped, size);
            return nullptr;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) {
        note_file_failure("the file is empty");
        munmap(mapped, size);
        return nullptr;
    }
    // A file that shrank while it was read gives back the pages it no longer needs.
    if (whole_pages(got) < whole_pages(size)) munmap(bytes + whole_pages(got), whole_pages(size) - whole_pages(got));
    // The blob unmaps the bytes once the source and everything decoded from it are gone.
    VipsBlob* blob = vips_blob_new(
        [](void* data, void* area) {
            munmap(data, whole_pages(VIPS_AREA(area)->length));
            return 0;
        },
        bytes, got);
    GObjectPtr<VipsSource> source(vips_source_new_from_blob(blob));
    vips_area_unref(VIPS_AREA(blob));
    return source;
}

gint64 read_descriptor(VipsSourceCustom*, void* buffer, gint64 length, gpointer fd) {
    const ssize_t n = read_retrying(GPOINTER_TO_INT(fd), buffer, static_cast<std::size_t>(length));
    if (n < 0) note_file_failure(with_errno("the file could not be read", errno));
    return n;
}

gint64 seek_descriptor(VipsSourceCustom*, gint64 offset, int whence, gpointer fd) {
    return lseek(GPOINTER_TO_INT(fd), offset, whence);
}

// A source that reads the descriptor as libvips asks, which owns it from here on.
GObjectPtr<VipsSource> read_on_demand(int fd) {
    GObjectPtr<VipsSourceCustom> source(vips_source_custom_new());
    g_object_set_data_full(G_OBJECT(source.get()), "tavro-descriptor", GINT_TO_POINTER(fd + 1),
                           [](gpointer held) { close(GPOINTER_TO_INT(held) - 1); });
    g_signal_connect(source.get(), "read", G_CALLBACK(read_descriptor), GINT_TO_POINTER(fd));
    g_signal_connect(source.get(), "seek", G_CALLBACK(seek_descriptor), GINT_TO_POINTER(fd));
    return GObjectPtr<VipsSource>(VIPS_SOURCE(source.release()));
}

}  // namespace

GObjectPtr<VipsSource> open_vips_source(const std::string& path) {
    ensure_vips_started();
    note_file_failure({});
    // Non-blocking, so that opening a FIFO with no writer returns at once; the
    // type is then judged on the open descriptor, so nothing can be swapped in
    // between the test and the read.
    OwnedFd file = keep_above_standard_streams(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        note_file_failure(with_errno("the file could not be opened", errno));
        return nullptr;
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size <= kMaxFileInMemory) return read_into_memory(file.get(), size);
    return read_on_demand(file.release());
}

}  // namespace tavro::platform::linux_backend
