// The face search scored on labelled photos through the public API, which
// gives a count and a focus point: each kind's share of faces found, false
// faces on faceless photos, exact counts and the focus point's error.
#pragma once

#include <filesystem>
#include <string>

namespace tavro::bench {

// Reads the list that `make_face_eval_set.py --photos` writes, calls
// tavro_face_focus on every photo of `half` ("report", "tuning" or "all")
// and prints one line per kind, then the whole half. Returns false when the
// list holds no photo of that half.
bool print_photo_scores(const std::filesystem::path& list, const std::string& half);

}  // namespace tavro::bench
