/*
 * Reads window properties through one bounded request and interns the atoms that name them.
 * read_property makes the request and hands on ownership of the buffer; the two public readers
 * check the format, copy the items into standard containers and let the buffer go, so a result
 * stays valid without the connection.
 */
#include "platform/linux/x11/x11_window_properties.h"

#include <X11/Xatom.h>

#include <iterator>
#include <memory>

namespace tavro::platform::linux_backend {
namespace {

struct XFreeDeleter {
    void operator()(unsigned char* data) const { XFree(data); }
};
using PropertyData = std::unique_ptr<unsigned char, XFreeDeleter>;

struct RawProperty {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    PropertyData data;
};

// Properties the backends read are small; this bounds a hostile one.
constexpr long kMaxPropertyLongs = 1L << 16;

std::optional<RawProperty> read_property(Display* display, ::Window window, Atom property, Atom type) {
    RawProperty raw;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 65536 * 4 = 262144 bytes arrive and a longer
    // property is cut there.
    const int status = XGetWindowProperty(display, window, property, 0, kMaxPropertyLongs, False, type, &raw.type,
                                          &raw.format, &raw.count, &bytes_after, &data);
    raw.data.reset(data);
    if (status != Success || raw.type == None || !raw.data) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::optional<std::vector<unsigned long>> read_longs(Display* display, ::Window window, Atom property, Atom type) {
    std::optional<RawProperty> raw = read_property(display, window, property, type);
    // For a property of another type the server reports the actual type and no items; without the
    // type test it would pass for a present but empty one.
    if (!raw || raw->type != type || raw->format != 32) {
        return std::nullopt;
    }
    // Xlib hands 32-bit items out as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(raw->data.get());
    return std::vector<unsigned long>(items, items + raw->count);
}

std::optional<std::string> read_bytes(Display* display, ::Window window, Atom property) {
    std::optional<RawProperty> raw = read_property(display, window, property, AnyPropertyType);
    if (!raw || raw->format != 8) {
        return std::nullopt;
    }
    // The explicit length keeps embedded NULs, which separate the two names in WM_CLASS.
    return std::string(reinterpret_cast<const char*>(raw->data.get()), raw->count);
}

WindowAtoms intern_window_atoms(Display* display) {
    // The order must match the members of WindowAtoms, which is filled by position below; they all
    // have type Atom, so a swap would still compile.
    const char* names[] = {
        "WM_STATE",
        "WM_CLASS",
        "_NET_WM_PID",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_OPACITY",
        "_GTK_FRAME_EXTENTS",
        "_NET_WM_OPAQUE_REGION",
    };
    Atom atoms[std::size(names)] = {};
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    return WindowAtoms{atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
                       atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

}  // namespace tavro::platform::linux_backend
