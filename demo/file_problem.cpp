#include "file_problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::demo {

namespace {

std::string open_failure(const std::string& path, int error) {
    struct stat link;
    switch (error) {
        case ENOENT:
            // A symbolic link whose target is gone is there, but leads nowhere.
            return lstat(path.c_str(), &link) == 0 ? "is a link to a missing file" : "no such file";
        case EACCES: return "permission denied";
        case ENOTDIR: return "no such file (a part of the path is not a directory)";
        case ELOOP: return "too many levels of symbolic links";
        default: return std::strerror(error);
    }
}

}  // namespace

std::string file_problem(const std::string& path) {
    if (path.empty()) return "no such file";
    // Non-blocking, so that a FIFO without a writer does not hold the call.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return open_failure(path, errno);
    struct stat status;
    const bool known = fstat(fd, &status) == 0;
    close(fd);
    if (!known) return "cannot be examined";
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    if (status.st_size == 0) return "is empty";
    return {};
}

}  // namespace tavro::demo
