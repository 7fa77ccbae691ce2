// Recall and false faces of the face search on a labelled evaluation set
// (bench/make_face_eval_set.py), printed per group of images.
#pragma once

#include <filesystem>
#include <string>

namespace tavro::bench {

// Reads `dir`/labels.tsv, searches every image of `half` ("report",
// "tuning" or "all") and prints one line per group: faces found of faces
// labelled, false faces (finds that match no label) and the images that hold
// one, then the summaries of `dir`/summaries.tsv. Returns false when no
// labelled image of that half can be read.
bool print_recall(const std::filesystem::path& dir, const std::string& half);

}  // namespace tavro::bench
