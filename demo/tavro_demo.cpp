// Demo host: loads libTavroVision with dlopen, prints each image's face focus
// and can write annotated copies (face boxes in green, focus point in red);
// with --pick it runs a GLib main loop, opens the colour picker and prints
// what the callback receives.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/decoder_libraries.h"
#include "platform/linux/face_search/face_detector.h"
#include "tavro_vision.h"

namespace {

using FaceFocusFn = int32_t (*)(const char*, double*, double*);
using SampleColorFn = int32_t (*)(tavro_color_callback);

GMainLoop* pick_loop = nullptr;

void print_pick(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                const char* name) {
    static const char* const kOrigins[] = {"none", "elsewhere", "host window"};
    std::printf("pick: status %d (%s), space \"%s\", native (%.4f, %.4f, %.4f), sRGB (%.4f, %.4f, %.4f)\n",
                status, status >= 0 && status <= 2 ? kOrigins[status] : "?", name, nr, ng, nb, sr, sg, sb);
    g_main_loop_quit(pick_loop);
}

// Opens the picker and iterates the default main context until the callback has run.
int run_pick(SampleColorFn sample_color) {
    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    pick_loop = loop.get();
    const int32_t started = sample_color(print_pick);
    if (started != 1) {
        std::fprintf(stderr, "tavro_demo: tavro_sample_color returned %d\n", started);
        return 1;
    }
    std::printf("click a point to pick its colour, or press Escape\n");
    std::fflush(stdout);
    g_main_loop_run(loop.get());
    return 0;
}

struct DlClose {
    void operator()(void* handle) const { dlclose(handle); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

void draw_box(VipsImage* image, int left, int top, int width, int height, const std::vector<double>& ink,
              int thickness) {
    for (int t = 0; t < thickness; ++t) {
        vips_draw_rect(image, const_cast<double*>(ink.data()), static_cast<int>(ink.size()), left + t, top + t,
                       width - 2 * t, height - 2 * t, nullptr);
    }
}

// Writes `output`: the upright image, at most 1200 px, with the detector's
// boxes and the library's focus point drawn on it.
bool write_annotated(const std::string& input, const std::string& output, bool has_point, double fx,
                     double fy) {
    VipsImage* raw = nullptr;
    if (vips_thumbnail(input.c_str(), &raw, 1200, nullptr)) return false;
    ImagePtr thumb(raw);
    if (vips_colourspace(thumb.get(), &raw, VIPS_INTERPRETATION_sRGB, nullptr)) return false;
    ImagePtr srgb(raw);
    if (vips_image_hasalpha(srgb.get())) {
        if (vips_flatten(srgb.get(), &raw, nullptr)) return false;
        srgb.reset(raw);
    }
    ImagePtr canvas(vips_image_copy_memory(srgb.get()));  // drawing needs pixels in memory
    if (!canvas) return false;
    const int w = canvas->Xsize, h = canvas->Ysize;
    const int thickness = std::max(2, std::max(w, h) / 300);

    // The worker's detector, run here on the file as the library hands it over.
    const int file = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const auto detection = tavro::platform::linux_backend::detect_faces(file);
    close(file);
    for (const auto& face : detection.faces) {
        const int left = static_cast<int>(face.x * w);
        const int top = static_cast<int>((1.0 - face.y - face.height) * h);  // boxes have a bottom-left origin
        draw_box(canvas.get(), left, top, static_cast<int>(face.width * w), static_cast<int>(face.height * h),
                 {0, 255, 0}, thickness);
    }
    if (has_point) {
        const int cx = static_cast<int>(fx * w), cy = static_cast<int>(fy * h);
        const int r = thickness * 4;
        std::vector<double> red = {255, 0, 0};
        vips_draw_circle(canvas.get(), red.data(), 3, cx, cy, r, "fill", TRUE, nullptr);
    }
    return vips_pngsave(canvas.get(), output.c_str(), nullptr) == 0;
}

int usage() {
    std::fprintf(stderr, "usage: tavro_demo [--library FILE] [--annotate DIR] IMAGE...\n"
                         "       tavro_demo [--library FILE] --pick\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = TAVRO_LIBRARY_FILE;
    std::string annotate_dir;
    std::vector<std::string> images;
    bool pick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--library" || arg == "--annotate") && i + 1 < argc) {
            (arg == "--library" ? library : annotate_dir) = argv[++i];
        } else if (arg == "--pick") {
            pick = true;
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            images.push_back(arg);
        }
    }
    if (images.empty() == !pick) return usage();

    std::unique_ptr<void, DlClose> handle(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        std::fprintf(stderr, "tavro_demo: %s\n", dlerror());
        return 1;
    }
    if (pick) {
        auto sample_color = reinterpret_cast<SampleColorFn>(dlsym(handle.get(), "tavro_sample_color"));
        if (!sample_color) {
            std::fprintf(stderr, "tavro_demo: %s\n", dlerror());
            return 1;
        }
        return run_pick(sample_color);
    }
    auto face_focus = reinterpret_cast<FaceFocusFn>(dlsym(handle.get(), "tavro_face_focus"));
    if (!face_focus) {
        std::fprintf(stderr, "tavro_demo: %s\n", dlerror());
        return 1;
    }
    if (!annotate_dir.empty()) {
        if (!tavro::platform::linux_backend::start_decoding_libraries(argv[0])) return 1;
        std::filesystem::create_directories(annotate_dir);
    }

    int failures = 0;
    for (const std::string& image : images) {
        double x = 0, y = 0;
        const int32_t result = face_focus(image.c_str(), &x, &y);
        if (result > 0) {
            std::printf("%s: result %d, %d face%s, focus (%.3f, %.3f)\n", image.c_str(), result, result,
                        result == 1 ? "" : "s", x, y);
        } else if (result == 0) {
            std::printf("%s: result 0, no faces\n", image.c_str());
        } else {
            std::printf("%s: result %d (%s)\n", image.c_str(), result,
                        result == -1 ? "not an image" : "detection failed");
            ++failures;
        }
        if (!annotate_dir.empty() && result >= 0) {
            const auto out = std::filesystem::path(annotate_dir) /
                             (std::filesystem::path(image).stem().string() + "-annotated.png");
            if (write_annotated(image, out.string(), result > 0, x, y)) {
                std::printf("  annotated copy: %s\n", out.c_str());
            } else {
                std::fprintf(stderr, "tavro_demo: cannot annotate %s\n", image.c_str());
                vips_error_clear();
            }
        }
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
