// Another process's window for the colour-pick tests: maps one filled window
// at the given geometry, says "ready" on stdout once it is painted, and lives
// until its stdin closes.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s x y width height 0xRRGGBB\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = std::strtoul(argv[5], nullptr, 16);
    attributes.event_mask = ExposureMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
                                        std::atoi(argv[3]), std::atoi(argv[4]), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    XEvent event;
    do {
        XWindowEvent(display, window, ExposureMask, &event);
    } while (event.type != Expose);
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
