// The answers the toolkit tests' reference hosts (GTK, Qt) give on standard
// output, one a line, and their pick: "picked STATUS R G B NAME" (sRGB
// components in 0..255, the space's name) when the pick is reported, or
// "refused RESULT" when it does not start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tavro_vision.h"

namespace tavro::test {

inline void answer(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

inline void report_pick(double, double, double, double red, double green, double blue, int32_t status,
                        const char* space) {
    char line[256];
    std::snprintf(line, sizeof line, "picked %d %.0f %.0f %.0f %s", status, red * 255, green * 255, blue * 255,
                  space);
    answer(line);
}

inline void pick() {
    const int32_t started = tavro_sample_color(report_pick);
    if (started != 1) answer("refused " + std::to_string(started));
}

}  // namespace tavro::test
