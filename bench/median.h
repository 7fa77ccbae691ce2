// The median the benchmarks print: the middle of the values (the upper one
// of an even count), 0 for none.
#pragma once

#include <algorithm>
#include <vector>

namespace tavro::bench {

inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace tavro::bench
