// Waiting for a spawned test process under a hang limit.
#pragma once

#include <sys/types.h>

namespace tavro::test {

struct EndedProcess {
    bool finished = false;  // false: killed at the limit
    int status = 0;         // its wait status
};

// Waits for child `pid` to end, for at most `limit_ms`; past that it is
// killed (SIGKILL). Reaps it either way.
EndedProcess wait_within(pid_t pid, int limit_ms);

}  // namespace tavro::test
