#include "host/worker_client/worker_location.h"

#include <dlfcn.h>

#include "host/worker_client/worker_settings.h"

#ifndef TAVRO_WORKER_RELATIVE_PATH
#error "TAVRO_WORKER_RELATIVE_PATH: the worker's path relative to the library's directory"
#endif

#include "host/backend_namespace.h"

namespace tavro::host {

std::optional<std::filesystem::path> worker_program_path(std::string& why) {
    if (auto program = worker_program_override()) return program;
    // This function's own address names the file it was loaded from.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&worker_program_path), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        why = "the library cannot find its own file";
        return std::nullopt;
    }
    // Symbolic links stay as they are: the install's layout is that of the
    // directories the library was found in.
    std::error_code error;
    std::filesystem::path library = std::filesystem::absolute(info.dli_fname, error);
    if (error) library = info.dli_fname;
    return (library.parent_path() / TAVRO_WORKER_RELATIVE_PATH).lexically_normal();
}

}  // namespace tavro::host
