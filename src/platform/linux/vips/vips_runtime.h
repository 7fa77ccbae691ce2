// libvips set-up shared by the image source and the face detector.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

namespace tavro::platform::linux_backend {

// libvips is started when the library is loaded (see vips_runtime.cpp); this
// only makes sure of it. The host's operation cache limit stays as it is.
void ensure_vips_started();

// Marks this thread as working for one of the library's calls while it
// lives. libvips' log messages raised on a marked thread are the call's own
// and are dropped, even when the host makes warnings fatal; every other
// message goes on to GLib's default handling. Operations built on a marked
// thread stay out of libvips' operation cache (calls_kept_out_of_cache.h).
// Nests.
class VipsCallScope {
public:
    VipsCallScope();
    ~VipsCallScope();
    VipsCallScope(const VipsCallScope&) = delete;
    VipsCallScope& operator=(const VipsCallScope&) = delete;
};

// Whether this thread is inside one of the library's calls (a VipsCallScope).
bool inside_library_call();

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The reason for a libvips failure in this thread's call. libvips keeps its
// error text in one buffer for the whole process, which every thread's calls
// write and clear, so none of it can be told to be this call's: the reason is
// the one the library's own file reading gave in this call, or a plain one.
// libvips' buffer is cleared.
std::string vips_failure_reason();

// Records why this call could not read its file, for vips_failure_reason();
// an empty text forgets it.
void note_file_failure(std::string reason);

// libvips' accumulated error text, cleared afterwards; for tests on one thread.
std::string take_vips_error();

}  // namespace tavro::platform::linux_backend
