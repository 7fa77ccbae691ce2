/*
 * Checks which root-window pixels visible_area reports as seen, given a window's frame and what
 * its client declares about its shadow and opaque region. A table pairs each frame and optional
 * shape with points, many of them a pixel either side of an expected edge, and one test walks it,
 * asking seen_at whether the returned rectangles cover each point. Comparing points rather than
 * rectangles leaves visible_area free to split the area into parts in its own way and order.
 */
#include <gtest/gtest.h>

#include "host/x11/visible_area.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavro::host::ClientShape;
using tavro::host::frame_extents_from;
using tavro::host::region_from;
using tavro::host::RootRect;
using tavro::host::visible_area;

// Left and top edges belong to a part, right and bottom edges do not: kShadowed ends at 476 + 328
// = 804, so x = 803 is seen and x = 804 is not. Parts may overlap, and an empty list covers no
// point, which the cases with nothing left rely on.
bool seen_at(const std::vector<RootRect>& parts, int x, int y) {
    for (const RootRect& part : parts) {
        if (x >= part.x && x < part.x + part.width && y >= part.y && y < part.y + part.height) return true;
    }
    return false;
}

struct Point {
    int x, y;
    bool seen;
};

// The shape carries a client rectangle of its own because a decorated client is smaller than its
// frame; nullopt stands for a client that declares nothing.
struct Case {
    std::string name;
    RootRect frame;
    std::optional<ClientShape> shape;
    std::vector<Point> points;
};

// A GTK 4 window under a compositing window manager: a 300x200 window drawn
// in a 328x229 client with a 14, 14, 12, 17 shadow, framed without decoration.
const RootRect kShadowed{476, 288, 328, 229};
// A GTK 4 popover as it declares itself: 4 px transparent sides, a 15 px band
// around its arrow on top, rounded corners.
const std::vector<std::uint32_t> kPopoverRegion{13, 15, 158, 9, 4, 24, 176, 78, 13, 102, 158, 9};
// Region rectangles are x, y, width, height counted from this corner: the middle one, 4, 24, 176,
// 78, covers root columns 552 to 727 and rows 522 to 599.
const RootRect kPopover{548, 498, 184, 116};

const std::vector<Case>& cases() {
    // Extents are given as left, right, top, bottom: 14, 14, 12, 17 leave 328 - 28 = 300 by 229 -
    // 29 = 200 pixels of kShadowed. The table is built on the first call and lives until the
    // program ends, so the returned reference stays valid.
    static const std::vector<Case> table = {
        {"a client that declares nothing is its whole frame", kShadowed, std::nullopt,
         {{476, 288, true}, {803, 516, true}, {804, 516, false}, {475, 300, false}}},
        {"a shadow margin is left out on each side",
         kShadowed,
         ClientShape{kShadowed, true, frame_extents_from({14, 14, 12, 17}), std::nullopt},
         {{476 + 13, 400, false}, {476 + 14, 400, true}, {804 - 15, 400, true}, {804 - 14, 400, false},
          {600, 288 + 11, false}, {600, 288 + 12, true}, {600, 517 - 18, true}, {600, 517 - 17, false}}},
        {"the extents win over the opaque region, so rounded corners stay on the window",
         kShadowed,
         ClientShape{kShadowed, true, frame_extents_from({14, 14, 12, 17}),
                     region_from({22, 12, 284, 8, 14, 20, 300, 192})},
         {{476 + 14, 288 + 12, true}, {476 + 13, 288 + 12, false}}},
        {"a window manager's decoration around a shadowed client is seen, the shadow is not",
         RootRect{100, 80, 330, 250},  // a 20 px title bar and a 1 px border around the client
         ClientShape{RootRect{101, 100, 328, 229}, true, frame_extents_from({14, 14, 12, 17}), std::nullopt},
         {{100, 80, true}, {300, 99, true}, {100, 200, true}, {429, 200, true}, {300, 329, true},
          {110, 200, false}, {300, 105, false}, {300, 320, false}, {200, 200, true}}},
        {"a popover's transparent sides, arrow band and corners are not on it",
         kPopover,
         ClientShape{kPopover, true, std::nullopt, region_from(kPopoverRegion)},
         {{548 + 2, 560, false}, {548 + 4, 560, true}, {548 + 179, 560, true}, {548 + 181, 560, false},
          {640, 498 + 5, false}, {640, 498 + 15, true}, {548 + 5, 498 + 16, false}, {640, 498 + 112, false}}},
        {"an empty opaque region leaves nothing of the client",
         kPopover, ClientShape{kPopover, true, std::nullopt, region_from({})}, {{640, 560, false}, {548, 498, false}}},
        {"extents larger than the window leave nothing of it",
         kShadowed, ClientShape{kShadowed, true, frame_extents_from({200, 200, 0, 0}), std::nullopt},
         {{640, 400, false}}},
        {"a declared rectangle past the window is cut to the window",
         kPopover,
         ClientShape{kPopover, true, std::nullopt, region_from({100, 100, 0xffffffffU, 0xffffffffU, 7})},
         {{548 + 150, 498 + 110, true}, {548 + 184, 498 + 110, false}, {548 + 50, 498 + 110, false}}},
        {"a malformed extents property counts as absent",
         kShadowed, ClientShape{kShadowed, true, frame_extents_from({14, 14, 12}), std::nullopt}, {{476, 288, true}}},
        {"a client without an alpha channel is seen whole, whatever it declares",
         kShadowed, ClientShape{kShadowed, false, frame_extents_from({14, 14, 12, 17}), std::nullopt},
         {{476, 288, true}, {803, 516, true}}},
        {"a client outside its frame leaves the frame as it is",
         kShadowed, ClientShape{RootRect{0, 0, 50, 50}, true, frame_extents_from({14, 14, 12, 17}), std::nullopt},
         {{476, 288, true}, {803, 516, true}}},
    };
    return table;
}

TEST(VisibleArea, EachPointIsSeenOrNotAsTheWindowDeclares) {
    for (const Case& c : cases()) {
        const std::vector<RootRect> parts = visible_area(c.frame, c.shape);
        for (const Point& p : c.points) {
            // EXPECT goes on after a mismatch, so one run reports each wrong point with its case.
            EXPECT_EQ(seen_at(parts, p.x, p.y), p.seen) << c.name << " at " << p.x << "," << p.y;
        }
    }
}

}  // namespace
