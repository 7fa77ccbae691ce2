// How hard the stress tests push. Under the sanitizers and valgrind a full
// run takes too long and their allocators keep freed memory on purpose, so
// CI sets TAVRO_STRESS_LIGHT=1 there: fewer rounds and no memory bound.
#pragma once

#include <cstdlib>
#include <string_view>

namespace tavro::testing {

struct StressScale {
    bool light = false;
};

inline StressScale stress_scale() {
    const char* light = std::getenv("TAVRO_STRESS_LIGHT");
    return {light != nullptr && std::string_view(light) == "1"};
}

}  // namespace tavro::testing
