#include "loaded_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tavro::demo {

namespace {

// Where to look when no file is named: the build tree's library, by its path
// from this program's directory (both compiled in), then the soname, which
// the loader finds after an install (ldconfig, LD_LIBRARY_PATH).
std::vector<std::string> default_candidates() {
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back((self.parent_path() / TAVRO_LIBRARY_FROM_PROGRAM).string());
    candidates.push_back(TAVRO_LIBRARY_SONAME);
    return candidates;
}

}  // namespace

LoadedLibrary::LoadedLibrary(const std::string& file) {
    const std::vector<std::string> candidates = file.empty() ? default_candidates() : std::vector{file};
    for (const std::string& candidate : candidates) {
        handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) break;
        if (!error_.empty()) error_ += "; ";
        error_ += dlerror();
    }
    if (!handle_) return;
    error_.clear();
    face_focus = reinterpret_cast<decltype(face_focus)>(dlsym(handle_, "tavro_face_focus"));
    sample_color = reinterpret_cast<decltype(sample_color)>(dlsym(handle_, "tavro_sample_color"));
    if (!loaded()) error_ = "the library loaded lacks tavro_face_focus or tavro_sample_color";
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_) dlclose(handle_);
}

}  // namespace tavro::demo
