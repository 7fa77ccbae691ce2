// The part of a top-level window that is seen: toolkits that draw their own
// decorations make the X window larger than the window by a shadow margin
// (_GTK_FRAME_EXTENTS), and popups and menus leave a transparent edge outside
// the opaque region they declare (_NET_WM_OPAQUE_REGION). Pure geometry on
// the values read from the server.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/x11/x11_monitors.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// The invisible margin on each side of a client window.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// _GTK_FRAME_EXTENTS as read: left, right, top, bottom. None when it has
// fewer than four items.
std::optional<FrameExtents> frame_extents_from(const std::vector<std::uint32_t>& items);

// _NET_WM_OPAQUE_REGION as read: x, y, width, height per rectangle, relative
// to the client window. An incomplete last rectangle is left out.
std::vector<RootRect> region_from(const std::vector<std::uint32_t>& items);

// What a client window declares about what of it is seen.
struct ClientShape {
    RootRect client;  // the client window's inside, in root coordinates
    bool has_alpha = true;  // a window without an alpha channel shows every pixel
    std::optional<FrameExtents> extents;
    std::optional<std::vector<RootRect>> opaque_region;  // relative to the client
};

// The seen part of a top-level whose frame (border included) is `frame`, as
// rectangles: the frame's own parts around the client (a window manager's
// decoration, borders), and of the client its geometry less the extents
// where it sets them, else its opaque region. A client that declares
// neither, has no alpha channel or lies outside its frame leaves the whole
// frame.
std::vector<RootRect> visible_area(const RootRect& frame, const std::optional<ClientShape>& shape);

}  // namespace tavro::host
