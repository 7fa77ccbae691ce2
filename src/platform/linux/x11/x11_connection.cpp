#include "platform/linux/x11/x11_connection.h"

#include "platform/linux/x11/sigpipe_shield.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

// XESetError and XESetCloseDisplay live in Xlib's internal header, which
// defines macros that clash with the standard library; include it last.
#include <X11/Xlibint.h>

namespace tavro::platform::linux_backend {
namespace {

// The errors raised on one of our connections while an error scope is open
// on it: their full request serials, in arrival order.
struct ErrorRecord {
    int open_scopes = 0;
    std::vector<unsigned long> serials;
};

// Error records of the library's open connections, keyed by connection. The
// hooks run on whichever thread is using that connection.
class ErrorRegistry {
public:
    static ErrorRegistry& instance() {
        static ErrorRegistry registry;
        return registry;
    }

    void add(Display* display) {
        std::lock_guard lock(mutex_);
        records_[display] = ErrorRecord{};
    }

    void remove(Display* display) {
        std::lock_guard lock(mutex_);
        records_.erase(display);
    }

    void record_error(Display* display, unsigned long serial) {
        std::lock_guard lock(mutex_);
        auto found = records_.find(display);
        // Errors outside any scope are swallowed without being kept.
        if (found != records_.end() && found->second.open_scopes > 0) {
            found->second.serials.push_back(serial);
        }
    }

    void open_scope(Display* display) {
        std::lock_guard lock(mutex_);
        auto found = records_.find(display);
        if (found != records_.end()) {
            ++found->second.open_scopes;
        }
    }

    void close_scope(Display* display) {
        std::lock_guard lock(mutex_);
        auto found = records_.find(display);
        if (found != records_.end() && --found->second.open_scopes == 0) {
            found->second.serials.clear();
        }
    }

    std::size_t errors_since(Display* display, unsigned long first_serial) {
        std::lock_guard lock(mutex_);
        auto found = records_.find(display);
        if (found == records_.end()) {
            return 0;
        }
        const auto& serials = found->second.serials;
        return static_cast<std::size_t>(std::count_if(
            serials.begin(), serials.end(), [&](unsigned long serial) { return serial >= first_serial; }));
    }

private:
    std::mutex mutex_;
    std::unordered_map<Display*, ErrorRecord> records_;
};

// The wire carries the low 16 bits of a serial; the full one is the latest
// request sent that has those low bits. Xlib holds the display lock while it
// runs the hook, so the request counter is read directly, not by XNextRequest.
unsigned long widen_serial(Display* display, unsigned short low_bits) {
    const unsigned long last_sent = X_DPY_GET_REQUEST(display);
    return last_sent - ((last_sent - low_bits) & 0xffffUL);
}

// Xlib offers every error on the connection to its extensions' hooks before
// the process-wide handler; returning True stops it there. A request waiting
// for a reply then returns the code set here: 0, failed.
int catch_error(Display* display, xError* error, XExtCodes*, int* reply_status) {
    *reply_status = 0;
    ErrorRegistry::instance().record_error(display, widen_serial(display, error->sequenceNumber));
    return True;
}

int forget_display(Display* display, XExtCodes*) {
    ErrorRegistry::instance().remove(display);
    return 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    // Closing flushes what is still queued, so the shield ends after it.
    XCloseDisplay(display);
    lower_sigpipe_shield();
}

DisplayPtr open_display() {
    // A server going away while it accepts us or answers later must not end
    // the host: the connection's writes then fail instead of raising SIGPIPE.
    raise_sigpipe_shield();
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        lower_sigpipe_shield();
        return nullptr;
    }
    XExtCodes* codes = XAddExtension(display.get());
    if (codes == nullptr) {
        return nullptr;
    }
    ErrorRegistry::instance().add(display.get());
    XESetError(display.get(), codes->extension, catch_error);
    XESetCloseDisplay(display.get(), codes->extension, forget_display);
    return display;
}

X11ErrorScope::X11ErrorScope(Display* display) : display_(display), first_serial_(XNextRequest(display)) {
    ErrorRegistry::instance().open_scope(display_);
}

X11ErrorScope::~X11ErrorScope() {
    ErrorRegistry::instance().close_scope(display_);
}

bool X11ErrorScope::error_seen() {
    return error_count() > 0;
}

std::size_t X11ErrorScope::error_count() {
    XSync(display_, False);
    return ErrorRegistry::instance().errors_since(display_, first_serial_);
}

}  // namespace tavro::platform::linux_backend
