// The library as the viewer loads it: with dlopen, as a host application
// does, and its two functions looked up by name.
#pragma once

#include <memory>
#include <string>

#include "tavro_vision.h"

namespace tavro::viewer {

class Library {
public:
    // Loads `file`; loaded() tells whether it and both functions were found.
    explicit Library(const std::string& file);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return face_focus != nullptr && sample_color != nullptr; }
    const std::string& error() const { return error_; }

    decltype(&tavro_face_focus) face_focus = nullptr;
    decltype(&tavro_sample_color) sample_color = nullptr;

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace tavro::viewer
