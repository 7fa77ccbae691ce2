/*
 * Finds the library's last failure line in the captured standard error, cuts the reason out of it
 * and sorts that reason by its opening words into a side. The two wording functions then turn side
 * and reason into text for the user. Everything rests on matching the library's phrases exactly,
 * so a change of wording there has to be repeated in the tables here. The helpers pass views into
 * the caller's text; only the final reason is copied into a string.
 */
#include "failure_cause.h"

#include <array>
#include <string_view>

namespace tavro::demo {

namespace {

constexpr std::string_view kLinePrefix = "tavro_face_focus: Vision failed on ";

// The starts of the reasons the library gives for its own faults: the worker
// cannot be found, made, started or spoken to, or it is of another version
// (it then ends during its start-up or breaks its replies).
constexpr std::array<std::string_view, 11> kLibraryFaults = {
    "the worker program ",         "the worker did not start",           "the worker ended during its start-up",
    "the worker process cannot",   "the worker takes no requests",       "the worker's reply was broken",
    "the worker's start cannot",   "the request cannot be sent",         "the library cannot find its own file",
    "no socket for the ",          "no descriptor for the ",
};
constexpr std::array<std::string_view, 2> kDecoderFaults = {"the worker died twice during the call",
                                                            "the image took longer than"};

// A text shorter than a start simply does not match, since substr stops at the end; an empty text
// matches none of the entries.
bool starts_with_any(std::string_view text, auto const& starts) {
    for (std::string_view start : starts) {
        if (text.substr(0, start.size()) == start) return true;
    }
    return false;
}

// The last line of the library's in `text`, without its prefix: "NAME: REASON".
std::string_view library_line(std::string_view text) {
    std::string_view found;
    std::size_t at = 0;
    while ((at = text.find(kLinePrefix, at)) != std::string_view::npos) {
        // The prefix counts only at the start of a line, so the same words quoted inside another
        // message are passed over.
        if (at == 0 || text[at - 1] == '\n') {
            const std::size_t end = text.find('\n', at);
            // A last line without a newline is taken to the end of the text. The subtraction
            // cannot wrap, as the prefix holds no newline and so ends at or before the one found.
            found = text.substr(at + kLinePrefix.size(),
                                end == std::string_view::npos ? std::string_view::npos : end - at - kLinePrefix.size());
        }
        at += kLinePrefix.size();
    }
    return found;
}

}  // namespace

FailureCause failure_cause(const std::string& stderr_text, const std::string& path) {
    const std::string_view line = library_line(stderr_text);
    // Without a line the default cause is returned, with side unknown and no reason.
    if (line.empty()) return {};
    // The reason follows the file's name; a name that the library escaped, or
    // that holds ": " itself, is found by the first known reason after a ": ".
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string_view reason;
    // For "/photos/a: b.png" and the line "a: b.png: the worker died twice during the call", the
    // whole name is skipped and its own ": " does no harm. The first comparison also proves the
    // line long enough for the second substr, which would otherwise throw.
    if (line.substr(0, name.size()) == name && line.substr(name.size(), 2) == ": ") {
        reason = line.substr(name.size() + 2);
    } else {
        for (std::size_t at = line.find(": "); at != std::string_view::npos; at = line.find(": ", at + 2)) {
            const std::string_view rest = line.substr(at + 2);
            // Kept in case no known reason turns up: the text after the first ": ", which may then
            // still contain part of the name. A known reason found further on replaces it.
            if (reason.empty()) reason = rest;
            if (starts_with_any(rest, kLibraryFaults) || starts_with_any(rest, kDecoderFaults)) {
                reason = rest;
                break;
            }
        }
    }
    // The photo is the default side, so a library fault absent from the tables would be blamed on
    // the photo.
    FailureCause cause{FailureSide::photo, std::string(reason)};
    if (starts_with_any(reason, kLibraryFaults)) cause.side = FailureSide::library;
    else if (starts_with_any(reason, kDecoderFaults)) cause.side = FailureSide::decoder;
    return cause;
}

std::string failure_words(const FailureCause& cause) {
    switch (cause.side) {
        case FailureSide::library:
            return "not examined: the library failed, not the photo (result -2): " + cause.reason;
        case FailureSide::decoder:
            return "its decoding failed twice, the file may be damaged (result -2): " + cause.reason;
        case FailureSide::photo: return "could not be decoded (result -2): " + cause.reason;
        case FailureSide::unknown: break;
    }
    return "failed (result -2), and the library gave no reason";
}

// Uses the same sides as failure_words, but says what to do next and leaves out the result number.
std::string failure_advice(const FailureCause& cause) {
    switch (cause.side) {
        case FailureSide::library:
            return "faces not searched: the face finder is not installed correctly (reinstalling the "
                   "application may help); the photo is not at fault. The library says: " +
                   cause.reason;
        case FailureSide::decoder:
            return "the face search failed on this photo twice: the file may be damaged; a copy saved "
                   "again by a photo editor may work. The library says: " +
                   cause.reason;
        case FailureSide::photo:
            // Size has no side of its own; it is told apart from other photo faults only here, by
            // the reason's first words.
            if (cause.reason.rfind("the image is too large", 0) == 0) {
                return "too large for the face search: crops centred; a smaller copy would be searched. "
                       "The library says: " +
                       cause.reason;
            }
            return "the face search cannot read this file: it may be damaged, or a variant of its format "
                   "that is not read; crops centred. The library says: " +
                   cause.reason;
        case FailureSide::unknown: break;
    }
    return "the face search failed without a reason; crops centred";
}

}  // namespace tavro::demo
