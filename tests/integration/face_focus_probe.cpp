// One tavro_face_focus call in a process of its own, so that a test can
// measure its peak memory and time alone. Prints "result x y".
#include <cstdio>

#include "tavro_vision.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: face_focus_probe PATH\n");
        return 2;
    }
    double x = -7.0;
    double y = -7.0;
    const int result = tavro_face_focus(argv[1], &x, &y);
    std::printf("%d %.6f %.6f\n", result, x, y);
    return 0;
}
