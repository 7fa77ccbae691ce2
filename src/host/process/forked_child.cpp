#include "host/platform/forked_child.h"

#include <pthread.h>

namespace tavro::platform {

void reset_in_forked_children(void (*reset)()) {
    // Without memory for the handler a child keeps what it inherited.
    pthread_atfork(nullptr, nullptr, reset);
}

}  // namespace tavro::platform
