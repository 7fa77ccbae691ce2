/*
 * Tries numbered names until the set of names already given out accepts one; files already on disk
 * are not looked at.
 */
#include "annotated_name.h"

namespace tavro::demo {

std::filesystem::path AnnotatedNames::next(const std::string& photo) {
    const std::string name = std::filesystem::path(photo).filename().string();
    std::string candidate = name + ".annotated.png";
    for (int n = 2; !used_.insert(candidate).second; ++n) {
        candidate = name + ".annotated-" + std::to_string(n) + ".png";
    }
    return directory_ / candidate;
}

}  // namespace tavro::demo
