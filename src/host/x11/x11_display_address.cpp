#include "host/x11/x11_display_address.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

std::optional<DisplayAddress> parse_display_name(const std::string& name) {
    // XCB would read $DISPLAY for an empty name; the caller has done that.
    if (name.empty()) return std::nullopt;
    char* raw_host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(name.c_str(), &raw_host, &display, &screen) == 0) return std::nullopt;
    const std::unique_ptr<char, FreeText> owned_host(raw_host);
    std::string host = raw_host != nullptr ? raw_host : "";
    if (display < 0 || screen < 0) return std::nullopt;

    // XCB's parser passes over the protocol, which its own connect then
    // judges; this library connects the socket itself, so it judges it here:
    // what stands before the last '/', as XCB reads it.
    const std::size_t slash = name.rfind('/');
    const std::string_view protocol =
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    if (!protocol.empty() && protocol != "unix" && protocol != "tcp" && protocol != "inet" && protocol != "inet6") {
        return std::nullopt;
    }
    // "host::0" is DECnet, which no Linux server speaks.
    if (!host.empty() && host.back() == ':') return std::nullopt;
    if (host == "unix") host.clear();
    if (protocol == "unix" && !host.empty()) return std::nullopt;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return DisplayAddress{host, display, screen};
}

}  // namespace tavro::host
