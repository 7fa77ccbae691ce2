// Where an X display name ("host:display.screen") points.
#pragma once

#include <optional>
#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {

struct DisplayAddress {
    // Empty for the local server, reached over its unix socket.
    std::string host;
    int display = 0;
    int screen = 0;
};

// The parts of `name` ("[protocol/][host]:display[.screen]"); none when it
// is not of that form or names a protocol other than unix and TCP.
std::optional<DisplayAddress> parse_display_name(const std::string& name);

}  // namespace tavro::host
