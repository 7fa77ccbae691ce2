/*
 * Waits on a pidfd, which becomes readable when the process ends, so poll can enforce the limit
 * without a loop; the final waitpid collects the status after either outcome.
 */
#include "hang_limit.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro::test {

EndedProcess wait_within(pid_t pid, int limit_ms) {
    EndedProcess ended;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd exited{pidfd, POLLIN, 0};
    ended.finished = pidfd >= 0 && poll(&exited, 1, limit_ms) == 1;
    if (!ended.finished) kill(pid, SIGKILL);
    if (pidfd >= 0) close(pidfd);
    waitpid(pid, &ended.status, 0);
    return ended;
}

}  // namespace tavro::test
