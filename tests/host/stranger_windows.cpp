// Another process's windows for the pick-origin tests. Each argument
// "x,y,width,height" or "x,y,width,height,override" maps one window there.
// Prints "ready" and the window ids once all are viewable, keeps the windows
// until stdin closes, then destroys them and exits.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool all_viewable(Display* display, const std::vector<Window>& windows) {
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    std::vector<Window> windows;
    for (int i = 1; i < argc; ++i) {
        int x, y, width, height;
        char kind[16] = "";
        if (std::sscanf(argv[i], "%d,%d,%d,%d,%15s", &x, &y, &width, &height, kind) < 4) return 2;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = std::strcmp(kind, "override") == 0;
        attributes.background_pixel = 0xff0000;
        Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(display, window, &hints);
        XClassHint class_hint{const_cast<char*>("stranger"), const_cast<char*>("Stranger")};
        XSetClassHint(display, window, &class_hint);
        XMapWindow(display, window);
        windows.push_back(window);
    }
    // A window manager maps frames when it gets to them: poll, with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_viewable(display, windows)) {
        if (std::chrono::steady_clock::now() > deadline) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ready");
    for (Window window : windows) std::printf(" %lu", window);
    std::printf("\n");
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    for (Window window : windows) XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
