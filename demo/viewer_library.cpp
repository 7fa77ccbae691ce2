/*
 * Opens a shared library at run time and exposes its two functions as pointers, which are valid
 * only while the object that owns the handle lives.
 */
#include "viewer_library.h"

#include <dlfcn.h>

namespace tavro::viewer {

Library::Library(const std::string& file) {
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // Read straight after the failure, since a later dl call may replace the message.
        error_ = dlerror();
        return;
    }
    face_focus = reinterpret_cast<decltype(face_focus)>(dlsym(handle_, "tavro_face_focus"));
    sample_color = reinterpret_cast<decltype(sample_color)>(dlsym(handle_, "tavro_sample_color"));
    if (!loaded()) error_ = file + " lacks the library's functions";
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

}  // namespace tavro::viewer
