#include "host/portal/session_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "host/backend_namespace.h"

namespace tavro::host::portal {

// The variable, or the standard socket in the user's runtime directory.
// GIO's own lookup would fall back to starting a bus through dbus-launch,
// which is not ours to do inside a host.
std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && address[0] != '\0') {
        return address;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || runtime_dir[0] == '\0') return {};
    const std::string socket_path = std::string(runtime_dir) + "/bus";
    struct stat status {};
    if (stat(socket_path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
    const TextPtr escaped(g_dbus_address_escape_value(socket_path.c_str()));
    return std::string("unix:path=") + escaped.get();
}

// A host that closed one of its standard descriptors would get the socket in
// that slot, where its own later use of 0-2 would reach the bus.
GObjectPtr<GIOStream> above_standard_descriptors(GObjectPtr<GIOStream> stream) {
    if (!stream || !G_IS_SOCKET_CONNECTION(stream.get())) return stream;
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream.get()));
    const int descriptor = g_socket_get_fd(socket);
    if (descriptor > STDERR_FILENO) return stream;
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return nullptr;
    GObjectPtr<GSocket> moved_socket(g_socket_new_from_fd(moved, nullptr));
    if (!moved_socket) {
        close(moved);
        return nullptr;
    }
    g_io_stream_close(stream.get(), nullptr, nullptr);
    return GObjectPtr<GIOStream>(G_IO_STREAM(g_socket_connection_factory_create_connection(moved_socket.get())));
}

GObjectPtr<GDBusConnection> connect_session_bus() {
    const std::string address = session_bus_address();
    if (address.empty()) return nullptr;
    GObjectPtr<GIOStream> stream(
        above_standard_descriptors(GObjectPtr<GIOStream>(g_dbus_address_get_stream_sync(address.c_str(), nullptr,
                                                                                          nullptr, nullptr))));
    if (!stream) return nullptr;
    GObjectPtr<GDBusConnection> connection(
        g_dbus_connection_new_sync(stream.get(), nullptr, kBusClientFlags, nullptr, nullptr, nullptr));
    if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

}  // namespace tavro::host::portal
