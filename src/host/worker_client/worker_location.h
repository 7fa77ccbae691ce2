// Where the worker program is: beside the library, at the path from the
// library's directory to the worker's that the build compiled in, in the
// build tree as in an install. Never PATH, never the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {

// The worker program's path, or nullopt (with `why` set) when the library
// cannot find its own file.
std::optional<std::filesystem::path> worker_program_path(std::string& why);

}  // namespace tavro::host
