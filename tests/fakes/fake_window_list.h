// Scriptable window list for the unit tests: the list the window server would
// give (or none), the own process id, and a record of what was asked.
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
// Afterwards copy_window_list gives null and own_process_id gives 0.
void reset_window_list();

// The list that each later copy_window_list call gives; nullopt for null.
void set_window_list(std::optional<std::vector<platform::ListedWindow>> windows);
void set_own_process_id(std::int32_t pid);

// Run when a list is handed out and when a handed-out list is released, so
// that a test can see what else had happened by then.
void on_window_list_copied(std::function<void()> observer);
void on_window_list_released(std::function<void()> observer);

std::vector<WindowListRequest> window_list_requests();
int window_list_release_count();
int own_process_id_calls();

}  // namespace tavro::fakes
