#include "host/x11/visible_area.h"

#include <algorithm>
#include <cstdint>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// Items are 32-bit CARDINALs; a value past int's range is clamped, which
// leaves an absurd extent or rectangle harmlessly large.
int cardinal(std::uint32_t item) {
    return static_cast<int>(std::min<std::uint32_t>(item, INT32_MAX));
}

bool is_empty(const RootRect& rect) {
    return rect.width <= 0 || rect.height <= 0;
}

// Edges in 64 bits: a declared rectangle may reach past int's range.
struct Edges {
    std::int64_t left, top, right, bottom;
};

Edges edges_of(const RootRect& rect) {
    return {rect.x, rect.y, std::int64_t{rect.x} + rect.width, std::int64_t{rect.y} + rect.height};
}

// The part of `edges` inside `within`; empty when they do not meet.
RootRect clipped(const Edges& edges, const RootRect& within) {
    const Edges bounds = edges_of(within);
    const std::int64_t left = std::max(edges.left, bounds.left);
    const std::int64_t top = std::max(edges.top, bounds.top);
    const std::int64_t right = std::min(edges.right, bounds.right);
    const std::int64_t bottom = std::min(edges.bottom, bounds.bottom);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

void append_if_seen(std::vector<RootRect>& rects, const RootRect& rect) {
    if (!is_empty(rect)) rects.push_back(rect);
}

}  // namespace

std::optional<FrameExtents> frame_extents_from(const std::vector<std::uint32_t>& items) {
    if (items.size() < 4) return std::nullopt;
    return FrameExtents{cardinal(items[0]), cardinal(items[1]), cardinal(items[2]), cardinal(items[3])};
}

std::vector<RootRect> region_from(const std::vector<std::uint32_t>& items) {
    std::vector<RootRect> rects;
    for (std::size_t i = 0; i + 4 <= items.size(); i += 4) {
        rects.push_back({cardinal(items[i]), cardinal(items[i + 1]), cardinal(items[i + 2]), cardinal(items[i + 3])});
    }
    return rects;
}

std::vector<RootRect> visible_area(const RootRect& frame, const std::optional<ClientShape>& shape) {
    if (!shape || !shape->has_alpha || (!shape->extents && !shape->opaque_region)) return {frame};
    const RootRect client = clipped(edges_of(shape->client), frame);
    if (is_empty(client)) return {frame};

    // The frame around the client: bands above and below, then beside it.
    std::vector<RootRect> seen;
    const int client_bottom = client.y + client.height;
    const int client_right = client.x + client.width;
    append_if_seen(seen, {frame.x, frame.y, frame.width, client.y - frame.y});
    append_if_seen(seen, {frame.x, client_bottom, frame.width, frame.y + frame.height - client_bottom});
    append_if_seen(seen, {frame.x, client.y, client.x - frame.x, client.height});
    append_if_seen(seen, {client_right, client.y, frame.x + frame.width - client_right, client.height});

    const Edges whole = edges_of(shape->client);
    if (shape->extents) {
        const FrameExtents& margin = *shape->extents;
        append_if_seen(seen, clipped({whole.left + margin.left, whole.top + margin.top, whole.right - margin.right,
                                      whole.bottom - margin.bottom},
                                     client));
        return seen;
    }
    for (const RootRect& opaque : *shape->opaque_region) {
        const Edges in_root = edges_of(opaque);
        append_if_seen(seen, clipped({whole.left + in_root.left, whole.top + in_root.top, whole.left + in_root.right,
                                      whole.top + in_root.bottom},
                                     client));
    }
    return seen;
}

}  // namespace tavro::host
