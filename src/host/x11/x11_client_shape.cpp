#include "host/x11/x11_client_shape.h"

#include <string>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// The number of the connection's screen among the server's screens.
int screen_number_of(X11Connection& connection) {
    int number = 0;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); screens.rem > 0;
         xcb_screen_next(&screens), ++number) {
        if (screens.data->root == connection.root()) return number;
    }
    return 0;
}

}  // namespace

bool screen_is_composited(X11Connection& connection) {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screen_number_of(connection));
    const auto atom = connection.round_trip([&](auto* c, auto** e) {
        return xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(selection.size()), selection.c_str()), e);
    });
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;  // only_if_exists: nobody ever took it
    const auto owner = connection.round_trip([&](auto* c, auto** e) {
        return xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), e);
    });
    return owner && owner->owner != XCB_WINDOW_NONE;
}

std::optional<ClientShape> read_client_shape(X11Connection& connection, xcb_window_t client,
                                             const WindowAtoms& atoms) {
    ClientShape shape;
    if (const auto extents = read_longs(connection, client, atoms.gtk_frame_extents, XCB_ATOM_CARDINAL)) {
        shape.extents = frame_extents_from(*extents);
    }
    if (const auto region = read_longs(connection, client, atoms.net_wm_opaque_region, XCB_ATOM_CARDINAL)) {
        shape.opaque_region = region_from(*region);
    }
    if (!shape.extents && !shape.opaque_region) return std::nullopt;

    const auto geometry = connection.round_trip(
        [&](auto* c, auto** e) { return xcb_get_geometry_reply(c, xcb_get_geometry(c, client), e); });
    if (!geometry) return std::nullopt;
    const auto place = connection.round_trip([&](auto* c, auto** e) {
        return xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, connection.root(), 0, 0), e);
    });
    if (!place) return std::nullopt;
    shape.client = {place->dst_x, place->dst_y, geometry->width, geometry->height};
    // Only a 32-bit visual carries alpha.
    shape.has_alpha = geometry->depth == 32;
    return shape;
}

}  // namespace tavro::host
