// The library's own connections to the session bus: never GIO's shared one,
// which the host may use and close. Their signals and callbacks go to the
// thread-default main context of the thread that makes them (see
// PrivateMainContext); their descriptors lie above 2 and are closed on exec;
// closing them never ends the process.
#pragma once

#include <string>

#include "host/portal/gio_handles.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {

// The session bus's address as the session announces it, or "" for none.
std::string session_bus_address();

// A stream connected to the bus, made ready for a connection of ours: a
// socket in one of the slots 0-2 is moved above them. Null if that fails.
GObjectPtr<GIOStream> above_standard_descriptors(GObjectPtr<GIOStream> stream);

inline constexpr GDBusConnectionFlags kBusClientFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// A new connection, made synchronously; null when there is no bus or it
// refuses us.
GObjectPtr<GDBusConnection> connect_session_bus();

}  // namespace tavro::host::portal
