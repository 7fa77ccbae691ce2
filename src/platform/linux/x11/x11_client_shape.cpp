#include "platform/linux/x11/x11_client_shape.h"

#include <X11/Xatom.h>

#include <string>

namespace tavro::platform::linux_backend {

bool screen_is_composited(Display* display) {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

std::optional<ClientShape> read_client_shape(Display* display, ::Window client, const WindowAtoms& atoms) {
    ClientShape shape;
    if (const auto extents = read_longs(display, client, atoms.gtk_frame_extents, XA_CARDINAL)) {
        shape.extents = frame_extents_from(*extents);
    }
    if (const auto region = read_longs(display, client, atoms.net_wm_opaque_region, XA_CARDINAL)) {
        shape.opaque_region = region_from(*region);
    }
    if (!shape.extents && !shape.opaque_region) return std::nullopt;

    XWindowAttributes attributes;
    ::Window child = None;
    if (!XGetWindowAttributes(display, client, &attributes) ||
        !XTranslateCoordinates(display, client, attributes.root, 0, 0, &shape.client.x, &shape.client.y, &child)) {
        return std::nullopt;
    }
    shape.client.width = attributes.width;
    shape.client.height = attributes.height;
    // Only a 32-bit visual carries alpha.
    shape.has_alpha = attributes.depth == 32;
    return shape;
}

}  // namespace tavro::platform::linux_backend
