// Where the demo writes a photo's annotated copy: DIR/NAME.annotated.png,
// NAME being the photo's own file name with its extension, so astronaut.png
// and astronaut.jpg get copies of their own; a name already used in this
// run gets a number (NAME.annotated-2.png), as for two photos of one name in
// different folders.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tavro::demo {

class AnnotatedNames {
public:
    explicit AnnotatedNames(std::filesystem::path directory) : directory_(std::move(directory)) {}
    std::filesystem::path next(const std::string& photo);

private:
    std::filesystem::path directory_;
    std::set<std::string> used_;
};

}  // namespace tavro::demo
