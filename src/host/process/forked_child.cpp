// The library's one fork story: a single pthread_atfork registration whose
// child handler runs every reset the pieces asked for, in the order asked.
#include "host/platform/forked_child.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>

namespace tavro::platform {
namespace {

// The pieces that start afresh in a child: the worker client and the pick.
constexpr std::size_t kMostResets = 4;

struct Resets {
    std::array<std::atomic<void (*)()>, kMostResets> resets{};
    std::atomic<std::size_t> count{0};
};

// Never destroyed: a child may be forked while exit() destroys statics.
Resets& resets() {
    static auto* const held = new Resets;
    return *held;
}

void reset_child() {
    Resets& held = resets();
    const std::size_t count = held.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        if (auto* reset = held.resets[i].load(std::memory_order_acquire)) reset();
}

}  // namespace

void reset_in_forked_children(void (*reset)()) {
    static std::mutex adding;
    static bool registered = false;
    const std::lock_guard hold(adding);
    Resets& held = resets();
    const std::size_t count = held.count.load(std::memory_order_relaxed);
    if (count == kMostResets) return;
    // Without memory for the handler a child keeps what it inherited.
    if (!registered) registered = pthread_atfork(nullptr, nullptr, &reset_child) == 0;
    held.resets[count].store(reset, std::memory_order_release);
    held.count.store(count + 1, std::memory_order_release);
}

}  // namespace tavro::platform
