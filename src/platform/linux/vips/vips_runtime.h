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
// message goes on to GLib's default handling. Nests.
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

// The library's own operations are built past libvips' operation cache, not
// looked up in it (the inner ones stay out of it too, see
// calls_kept_out_of_cache.h). call_uncached runs the
// operation `name` (a nickname such as "colourspace") with the name and value
// pairs that follow, ended by nullptr; load_uncached runs the loader for
// `source`. Both set `out` to the operation's "out" image and return 0, or
// return -1 with libvips' error set.
int call_uncached(const char* name, VipsImage** out, ...);
int load_uncached(VipsSource* source, VipsImage** out, ...);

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
