#include "platform/linux/vips/vips_runtime.h"

#include <utility>

#include "platform/linux/vips/calls_kept_out_of_cache.h"
#include "platform/linux/vips/vips_start_up.h"

namespace tavro::platform::linux_backend {
namespace {

// How deep this thread is in the library's calls.
thread_local int call_depth = 0;
// Why this thread's call could not read its file, when it could not.
thread_local std::string file_failure;

gboolean fatal_unless_ours(const gchar*, GLogLevelFlags, const gchar*, gpointer) { return call_depth == 0; }

void drop_or_pass_on(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (call_depth == 0) {
        // Where GLib sends the message when no one handles the domain.
        g_log_default_handler(domain, level, message, nullptr);
        return;
    }
    // A host that makes warnings fatal (G_DEBUG=fatal-warnings) would be
    // ended by a decoder's warning about a broken file: GLib aborts after the
    // handler whatever the handler does, unless a fatal handler says not to.
    // There is one such handler per process and no way to read it, so it is
    // set only here, when a call of ours is about to end the host; it keeps
    // every other fatal message fatal.
    if (level & G_LOG_FLAG_FATAL) g_test_log_set_fatal_handler(fatal_unless_ours, nullptr);
}

// libvips' start-up goes through setenv, which can free the environment
// under another thread's getenv. Started while the library is loaded, that
// happens before main for a host linked to the library and inside dlopen for
// one that loads it, never from a call racing the host's threads. The
// handler is installed then too: a handler the host installs for "VIPS"
// afterwards takes precedence over it. With two of libvips' five modules the
// start-up takes about half as long as with all of them.
__attribute__((constructor)) void start_vips() {
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                      drop_or_pass_on, nullptr);
    start_vips_with_photo_modules();
    keep_calls_out_of_cache();
}

}  // namespace

void ensure_vips_started() {
    // Does nothing once the library's start-up ran, as it has by now.
    if (VIPS_INIT("libTavroVision")) vips_error_clear();
}

VipsCallScope::VipsCallScope() {
    if (call_depth++ == 0) file_failure.clear();
}

VipsCallScope::~VipsCallScope() { --call_depth; }

bool inside_library_call() { return call_depth > 0; }

std::string vips_failure_reason() {
    vips_error_clear();
    if (!file_failure.empty()) return file_failure;
    return "the image data is corrupt";
}

void note_file_failure(std::string reason) { file_failure = std::move(reason); }

std::string take_vips_error() {
    // Copied before the clear, which empties the buffer behind this pointer.
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tavro::platform::linux_backend
