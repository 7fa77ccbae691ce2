#include "platform/linux/x11/x11_display_address.h"

#include <charconv>
#include <string_view>

namespace tavro::platform::linux_backend {
namespace {

std::optional<int> parse_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<DisplayAddress> parse_display_name(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = name.substr(0, colon);
    // "host::0" is DECnet, which no Linux server speaks.
    if (!host.empty() && host.back() == ':') return std::nullopt;
    bool local_only = false;
    if (const std::size_t slash = host.find('/'); slash != std::string::npos) {
        const std::string protocol = host.substr(0, slash);
        if (protocol == "unix") {
            local_only = true;
        } else if (protocol != "tcp" && protocol != "inet" && protocol != "inet6") {
            return std::nullopt;
        }
        host = host.substr(slash + 1);
    }
    if (host == "unix") host.clear();
    if (local_only && !host.empty()) return std::nullopt;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    const std::string_view rest = std::string_view(name).substr(colon + 1);
    const std::size_t dot = rest.find('.');
    const auto display = parse_number(rest.substr(0, dot));
    if (!display) return std::nullopt;
    int screen = 0;
    if (dot != std::string_view::npos) {
        const auto parsed = parse_number(rest.substr(dot + 1));
        if (!parsed) return std::nullopt;
        screen = *parsed;
    }
    return DisplayAddress{host, *display, screen};
}

}  // namespace tavro::platform::linux_backend
