// Why a path cannot be an image file, in a few words for the user. The
// library answers -1 alike for a missing file, a directory and a text file;
// a host can tell them apart itself.
#pragma once

#include <string>

namespace tavro::demo {

// "no such file", "is a directory", "is empty", ...; empty when `path` is a
// regular file that can be opened for reading and holds bytes.
std::string file_problem(const std::string& path);

}  // namespace tavro::demo
