// What a face search found, as the worker sends it and the library reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavro::protocol {

// One face, normalized to the upright image, origin at its bottom-left corner.
struct FaceBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const FaceBox&) const = default;
};

struct FaceSearchResult {
    bool succeeded = false;
    std::vector<FaceBox> faces;        // the search's order; read only on success
    std::optional<std::string> error;  // on failure, the reason if there is one
    bool operator==(const FaceSearchResult&) const = default;
};

}  // namespace tavro::protocol
