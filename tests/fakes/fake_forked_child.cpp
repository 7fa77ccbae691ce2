/*
 * Keeps the registered reset functions and runs them on demand, oldest first, in the same process.
 */
#include "fake_forked_child.h"

#include "host/platform/forked_child.h"

#include <mutex>
#include <vector>

namespace tavro::fakes {
namespace {

std::mutex resets_mutex;
std::vector<void (*)()> resets;

}  // namespace

void play_forked_child() {
    std::vector<void (*)()> registered;
    {
        std::lock_guard lock(resets_mutex);
        // Copied so that the resets run without the lock and may register others.
        registered = resets;
    }
    for (void (*reset)() : registered) reset();
}

}  // namespace tavro::fakes

namespace tavro::platform {

void reset_in_forked_children(void (*reset)()) {
    std::lock_guard lock(fakes::resets_mutex);
    fakes::resets.push_back(reset);
}

}  // namespace tavro::platform
