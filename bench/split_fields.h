// The fields of a line of the benchmarks' lists, between separators.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tavro::bench {

inline std::vector<std::string> split_fields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

}  // namespace tavro::bench
