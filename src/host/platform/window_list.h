// Window list role: the on-screen windows in front of a given window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavro::platform {

// Bounds in the window server's space: origin at the top-left corner of the
// primary screen, y growing downward.
struct ServerRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One window description; an entry the server does not give is absent.
struct ListedWindow {
    std::optional<std::int32_t> owner_pid;
    std::optional<std::int32_t> layer;
    std::optional<double> alpha;
    std::optional<ServerRect> bounds;
};

inline constexpr std::uint32_t kListOnScreenAboveWindow = 0x02;
inline constexpr std::uint32_t kListExcludeDesktopElements = 0x10;

class WindowList {
public:
    virtual ~WindowList() = default;
    virtual const std::vector<ListedWindow>& windows() const = 0;
};

// The windows selected by `options` relative to `window_number`, owned by the
// caller; null when the window server gives no list.
std::unique_ptr<WindowList> copy_window_list(std::uint32_t options, std::uint32_t window_number);

// The id under which the window server knows the process the library runs
// in: the process whose windows the listed owner pids are compared against.
std::int32_t own_process_id();

}  // namespace tavro::platform
