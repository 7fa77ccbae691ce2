#include "platform/linux/vips/vips_runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace tavro::platform::linux_backend {
namespace {

void discard_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void ensure_vips_started() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only libvips' own log domain is silenced; the host's logging stays as it is.
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          discard_log_message, nullptr);
        VIPS_INIT("libTavroVision");
        vips_cache_set_max(0);
    });
}

// Closes a descriptor that the library opened, on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

GObjectPtr<VipsSource> open_vips_source(const std::string& path) {
    ensure_vips_started();
    // Non-blocking, so that opening a FIFO with no writer returns at once; the
    // type is then judged on the open descriptor, so nothing can be swapped in
    // between the test and the read.
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return nullptr;
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    // libvips keeps a duplicate of the descriptor for the source's lifetime.
    GObjectPtr<VipsSource> source(vips_source_new_from_descriptor(file.get()));
    if (!source) vips_error_clear();
    return source;
}

std::string take_vips_error() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tavro::platform::linux_backend
