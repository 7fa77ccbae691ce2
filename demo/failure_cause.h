// Why a call answered -2, from the library's own line on standard error
// ("tavro_face_focus: Vision failed on NAME: REASON"): the library knows
// whether the photo or the library itself failed, and a host must not call
// a photo bad for a worker that is missing, cannot start or is of another
// version.
#pragma once

#include <string>

namespace tavro::demo {

enum class FailureSide {
    library,  // the library or its worker failed: the photo was not examined
    decoder,  // the decoder crashed or stalled on this file, twice: it may be damaged
    photo,    // the photo itself: damaged, too large, unreadable, a variant not read
    unknown,  // no line from the library was seen
};

struct FailureCause {
    FailureSide side = FailureSide::unknown;
    std::string reason;  // the library's reason, as it wrote it
};

// The cause in `stderr_text` (what the library wrote during the call on `path`).
FailureCause failure_cause(const std::string& stderr_text, const std::string& path);

// A few words for the command-line demo: "could not be decoded (result -2): ...".
std::string failure_words(const FailureCause& cause);

// What a photographer can act on, for the viewer's row.
std::string failure_advice(const FailureCause& cause);

}  // namespace tavro::demo
