// Scriptable window list for the unit tests: the list the window server would
// give (or none) and the own process id, which capture_desktop copies into
// the snapshot, and a record of what was asked of snapshots.
#pragma once

#include "host/platform/window_list.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavro::fakes {

struct WindowListRequest {
    std::uint32_t options = 0;
    std::uint32_t window_number = 0;
};

// Forgets everything scripted and recorded: call at the start of each test.
// Afterwards a captured desktop has no list and own process id 0.
void reset_window_list();

// The list that each later captured desktop holds; nullopt for none, which
// copy_window_list gives as null.
void set_window_list(std::optional<std::vector<platform::ListedWindow>> windows);
void set_own_process_id(std::int32_t pid);
// What is scripted now, as capture_desktop copies it; any thread.
std::optional<std::vector<platform::ListedWindow>> scripted_window_list();
std::int32_t scripted_own_process_id();

// Run when a list is handed out and when a handed-out list is released, so
// that a test can see what else had happened by then.
void on_window_list_copied(std::function<void()> observer);
void on_window_list_released(std::function<void()> observer);

std::vector<WindowListRequest> window_list_requests();
int window_list_release_count();
int own_process_id_calls();

}  // namespace tavro::fakes
