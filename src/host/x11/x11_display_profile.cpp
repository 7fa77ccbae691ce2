#include "host/x11/x11_display_profile.h"

#include "host/x11/x11_monitors.h"

#include <xcb/xproto.h>

#include <new>
#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

std::size_t monitor_index_at(X11Connection& connection, int x, int y) {
    const std::vector<Monitor> monitors = randr_monitors(connection);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const RootRect& m = monitors[i].rect;
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return i;
    }
    return 0;
}

// 1 MiB per reply: few round trips for a large profile, and replies small
// enough for the server to build at once. Offsets count 32-bit units.
constexpr std::uint32_t kChunkUnits = (1u << 20) / 4;

using PropertyReply = XcbReply<xcb_get_property_reply_t>;

PropertyReply get_property(X11Connection& connection, xcb_atom_t property, std::uint32_t offset,
                           std::uint32_t units) {
    const xcb_window_t root = connection.root();
    return connection.round_trip([&](auto* c, auto** e) {
        return xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_CARDINAL, offset, units), e);
    });
}

bool is_profile_data(const xcb_get_property_reply_t& reply) {
    return reply.type == XCB_ATOM_CARDINAL && reply.format == 8;
}

// The whole property of `size` bytes, or empty bytes when it cannot be read.
std::vector<unsigned char> read_bounded(X11Connection& connection, xcb_atom_t property, std::size_t size) {
    std::vector<unsigned char> bytes;
    if (size == 0 || size > kMaxProfileBytes) return bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const auto offset = static_cast<std::uint32_t>(bytes.size() / 4);
        const PropertyReply chunk = get_property(connection, property, offset, kChunkUnits);
        if (!chunk || !is_profile_data(*chunk)) return {};
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(chunk.get()));
        const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(chunk.get()));
        // A property replaced meanwhile no longer adds up to `size`.
        if (bytes.size() + count + chunk->bytes_after != size || count == 0) return {};
        bytes.insert(bytes.end(), data, data + count);
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<unsigned char>> read_display_profile(X11Connection& connection, int root_x, int root_y) {
    const std::size_t index = monitor_index_at(connection, root_x, root_y);
    const std::string name = index == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(index);
    const auto atom = connection.round_trip([&](auto* c, auto** e) {
        return xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), e);
    });
    if (!atom) return connection.broken() ? std::optional(std::vector<unsigned char>()) : std::nullopt;
    if (atom->atom == XCB_ATOM_NONE) return std::nullopt;

    // A read of no data tells the type, format and size first.
    const PropertyReply head = get_property(connection, atom->atom, 0, 0);
    if (!head) return connection.broken() ? std::optional(std::vector<unsigned char>()) : std::nullopt;
    if (!is_profile_data(*head)) return std::nullopt;
    try {
        return read_bounded(connection, atom->atom, head->bytes_after);
    } catch (const std::bad_alloc&) {
        return std::vector<unsigned char>();
    }
}

}  // namespace tavro::host
