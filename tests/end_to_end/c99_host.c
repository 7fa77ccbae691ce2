/* A C99 host: includes the public header and asks for one photo's focus. */
#include <stdio.h>

#include "tavro_vision.h"

/* Compiling this as C99 checks that the public header's callback type and enum work from plain C.
   The run exits 0 only for one face with its focus strictly inside the image, 2 for a wrong
   argument count. */
static void on_color(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                     const char *name) {
    (void)nr; (void)ng; (void)nb; (void)sr; (void)sg; (void)sb; (void)status; (void)name;
}

int main(int argc, char **argv) {
    tavro_color_callback callback = on_color;
    PickOrigin origins[] = {PICK_NONE, PICK_ELSEWHERE, PICK_HOST_WINDOW};
    double x = -1.0, y = -1.0;
    int32_t result;
    (void)callback;
    if (argc != 2 || origins[2] != 2) return 2;
    result = tavro_face_focus(argv[1], &x, &y);
    printf("result %d, focus (%.3f, %.3f)\n", (int)result, x, y);
    return result == 1 && x > 0.0 && x < 1.0 && y > 0.0 && y < 1.0 ? 0 : 1;
}
