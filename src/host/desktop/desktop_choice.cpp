// Which desktop backend serves this process. Reading the session's variables
// to find its display server is detection, not configuration.
//   a plain X server                           -> the X11 backend
//   Wayland ($WAYLAND_DISPLAY, or Xwayland)    -> the portal backend, when the
//                                                 session bus offers its colour pick
//   anything else                              -> none: every pick is unavailable
// No X grab is ever tried under Wayland: it cannot see the compositor's
// surfaces, and a click on one never reaches it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "host/desktop/deadline_probe.h"
#include "host/desktop/desktop_backend.h"
#include "host/desktop/x_server_kind.h"
#include "host/portal/portal_desktop.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// A live server or bus answers within milliseconds, a portal started on
// demand within a fraction of a second.
constexpr auto kProbeDeadline = std::chrono::seconds(3);

bool names_a_display(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

XServerKind x_server_kind() {
    static DeadlineProbe<XServerKind> probe(kProbeDeadline);
    return probe
        .ask([] {
            // The probe's own thread: a SIGPIPE from a lost server stays off it.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            return probe_x_server();
        })
        .value_or(XServerKind::unreachable);
}

bool portal_offers_color_pick() {
    static DeadlineProbe<bool> probe(kProbeDeadline);
    return probe.ask(&portal::session_offers_color_pick).value_or(false);
}

std::atomic<const DesktopBackend*> chosen{nullptr};

}  // namespace

const DesktopBackend* find_desktop() {
    bool wayland = names_a_display("WAYLAND_DISPLAY");
    if (!wayland && names_a_display("DISPLAY")) {
        const XServerKind kind = x_server_kind();
        if (kind == XServerKind::plain) return &x11_desktop_backend();
        if (kind == XServerKind::unreachable) return nullptr;
        wayland = true;
    }
    if (wayland && portal_offers_color_pick()) return &portal_desktop_backend();
    return nullptr;
}

const DesktopBackend& chosen_desktop_backend() {
    const DesktopBackend* backend = chosen.load(std::memory_order_acquire);
    return backend ? *backend : absent_desktop_backend();
}

const DesktopBackend& desktop_backend() {
    if (const DesktopBackend* backend = chosen.load(std::memory_order_acquire)) return *backend;
    const DesktopBackend* found = find_desktop();
    if (!found) return absent_desktop_backend();
    const DesktopBackend* expected = nullptr;
    // Two first calls at once keep the first answer.
    chosen.compare_exchange_strong(expected, found, std::memory_order_acq_rel);
    return *chosen.load(std::memory_order_acquire);
}

}  // namespace tavro::host
