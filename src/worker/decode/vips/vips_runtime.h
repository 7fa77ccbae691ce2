// libvips' objects and errors, as the image source and the face detector use them.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

namespace tavro::worker {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The reason for a libvips failure in this thread's call. libvips keeps its
// error text in one buffer for the whole process, which every thread's calls
// write and clear, so none of it can be told to be this call's: the reason is
// a plain one. libvips' buffer is cleared.
std::string vips_failure_reason();

// libvips' accumulated error text, cleared afterwards; for tests on one thread.
std::string take_vips_error();

}  // namespace tavro::worker
