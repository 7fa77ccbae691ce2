// Recall and false faces of the face search on a labelled evaluation set
// (bench/make_face_eval_set.py), printed per group of images.
#pragma once

#include <filesystem>

namespace tavro::bench {

// Reads `dir`/labels.tsv, searches every image listed and prints one line
// per group: faces found of faces labelled, and finds that match no label.
// Returns false when the labels cannot be read.
bool print_recall(const std::filesystem::path& dir);

}  // namespace tavro::bench
