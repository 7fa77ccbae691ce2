// One tavro_face_focus call in a process of its own, so that a test can
// measure its peak memory and time alone. Prints "result x y peak_rss_kb".
#include <cstdio>
#include <fstream>
#include <string>

#include "tavro_vision.h"

// The high-water mark of this process's own memory. Unlike the ru_maxrss a
// parent reads after wait4, it does not carry over the spawning process's
// size from before exec.
long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: face_focus_probe PATH\n");
        return 2;
    }
    double x = -7.0;
    double y = -7.0;
    const int result = tavro_face_focus(argv[1], &x, &y);
    std::printf("%d %.6f %.6f %ld\n", result, x, y, peak_rss_kb());
    return 0;
}
