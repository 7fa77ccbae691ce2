/*
 * Opens a path for the worker and keeps two failures apart: a host out of descriptors or memory
 * fills `shortage`, while a missing path or a directory leaves both fields empty.
 */
#include "host/worker_client/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "host/backend_namespace.h"

namespace tavro::host {

OpenedImageFile open_image_file(const std::filesystem::path& path) {
    OpenedImageFile opened;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM)
            opened.shortage = "the file cannot be opened: " + std::system_category().message(error);
        return opened;
    }
    // open gives the lowest free number, so a host that closed its standard streams can get 0 to 2
    // here.
    protocol::OwnedFd file = fd > 2 ? protocol::OwnedFd(fd) : protocol::keep_above_standard_streams(fd);
    if (!file) {
        opened.shortage = "the file cannot be opened: " + std::system_category().message(errno);
        return opened;
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return opened;
    opened.file = std::move(file);
    return opened;
}

}  // namespace tavro::host
