/*
 * Turns a pick's session, status and colour-space name into text for the user: one function words
 * the prompt while a pick is open, the other its result. Both are stateless, so the caller has to
 * pass the same session to each for the two texts to agree.
 */
#include "pick_words.h"

#include <cstring>

#include "tavro_vision.h"

namespace tavro::demo {

const char* pick_prompt(DesktopSession session) {
    switch (session) {
        case DesktopSession::x11: return "click a point to pick its colour, Escape cancels";
        case DesktopSession::wayland: return "pick a colour with the desktop's colour picker";
        case DesktopSession::none: break;
    }
    // Outside the switch, so DesktopSession::none and a value that matches no case both get an
    // answer.
    return "no desktop found (neither WAYLAND_DISPLAY nor DISPLAY is set): the pick ends at once";
}

std::string pick_outcome(int32_t status, const char* space, DesktopSession session, const std::string& host_window) {
    switch (status) {
        case PICK_HOST_WINDOW: return "on " + host_window;
        case PICK_ELSEWHERE:
            // The portal reports no position, so its status 1 says nothing of where the pick lay.
            if (session == DesktopSession::wayland) {
                return "where it lay is unknown: the desktop's picker tells no position";
            }
            return "elsewhere: not on " + host_window + ", or another window covers it";
        default: break;
    }
    // Only a pick without a colour gets this far, and the name then carries the reason. An empty
    // name matches neither comparison and falls through to the cancelled text.
    if (std::strcmp(space, "unavailable") == 0) {
        return session == DesktopSession::none ? "no colour: no desktop found"
                                               : "no colour: no colour picker on this desktop, or it failed";
    }
    if (std::strcmp(space, "unreadable") == 0) return "no colour: it could not be read";
    return "no colour: the pick was cancelled";
}

}  // namespace tavro::demo
