// The library as the demo hosts load it: with dlopen, as a host application
// does, and its two functions looked up by name.
#pragma once

#include <string>

#include "tavro_vision.h"

namespace tavro::demo {

class LoadedLibrary {
public:
    // Loads `file`; when it is empty, the library built beside this program
    // (found from the program's own place, so the build tree may move), else
    // the installed one by its soname through the loader's search path.
    // loaded() tells whether a library and both functions were found.
    explicit LoadedLibrary(const std::string& file);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return face_focus != nullptr && sample_color != nullptr; }
    const std::string& error() const { return error_; }

    decltype(&tavro_face_focus) face_focus = nullptr;
    decltype(&tavro_sample_color) sample_color = nullptr;

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace tavro::demo
