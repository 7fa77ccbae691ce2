// Which desktop backend serves this process. Reading the session's variables
// to find its display server is detection, not configuration.
#include <atomic>
#include <cstdlib>

#include "platform/linux/desktop/desktop_backend.h"

namespace tavro::platform::linux_backend {
namespace {

bool names_a_display(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// Null while no desktop has been found.
const DesktopBackend* find_desktop() {
    if (names_a_display("DISPLAY")) return &x11_desktop_backend();
    return nullptr;
}

std::atomic<const DesktopBackend*> chosen{nullptr};

}  // namespace

const DesktopBackend& desktop_backend() {
    if (const DesktopBackend* backend = chosen.load(std::memory_order_acquire)) return *backend;
    const DesktopBackend* found = find_desktop();
    if (!found) return absent_desktop_backend();
    const DesktopBackend* expected = nullptr;
    // Two first calls at once keep the first answer.
    chosen.compare_exchange_strong(expected, found, std::memory_order_acq_rel);
    return *chosen.load(std::memory_order_acquire);
}

}  // namespace tavro::platform::linux_backend
