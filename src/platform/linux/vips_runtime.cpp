/*
 * Starts libvips on first use and opens sources by path; opening one runs the start-up first, so
 * its callers need not.
 */
#include "vips_runtime.h"

#include <mutex>

namespace tavro::platform::linux_backend {
namespace {

void discard_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void ensure_vips_started() {
    // Threads that arrive during the first start wait in call_once, so none goes on with libvips
    // half started.
    static std::once_flag once;
    std::call_once(once, [] {
        // Only libvips' own log domain is silenced; the host's logging stays as it is.
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          discard_log_message, nullptr);
        VIPS_INIT("libTavroVision");
        // At 0 libvips caches no finished operations, which would otherwise keep their images
        // referenced after the caller lets go.
        vips_cache_set_max(0);
    });
}

GObjectPtr<VipsSource> open_vips_source(const std::string& path) {
    ensure_vips_started();
    GObjectPtr<VipsSource> source(vips_source_new_from_file(path.c_str()));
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
