// Run by x11_connection_test: with the standard streams closed, so that the
// lowest free descriptors are 0, 1 and 2, opens one of the library's X
// connections and checks where its socket landed. Exit status 0 when it is
// above 2 and closed on exec, and nothing of the library's sits on 0-2.
#include "host/x11/x11_connection.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

int check() {
    const auto connection = tavro::host::X11Connection::open();
    if (!connection) return 2;
    const int fd = xcb_get_file_descriptor(connection->get());
    if (fd <= 2) return 3;
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return 4;
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) != -1) return 5;
    }
    return 0;
}

}  // namespace

int main() {
    close(0);
    close(1);
    close(2);
    return check();
}
