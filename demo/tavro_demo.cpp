// Demo host: loads libTavroVision with dlopen, prints each image's faces and
// focus point and can write annotated copies; with --pick it runs a GLib main
// loop, opens the colour picker and prints what the callback receives.
// `tavro_demo --help` says it all.
#include <glib.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "annotated_copy.h"
#include "demo_options.h"
#include "desktop_session.h"
#include "file_problem.h"
#include "loaded_library.h"
#include "pick_words.h"
#include "worker/decode/decoder_libraries.h"
#include "tavro_vision.h"

namespace {

using namespace tavro::demo;

// The library's callback has no user data, so what print_pick needs is kept here. The loop is
// borrowed: run_pick owns it and sets this pointer before it starts a pick.
GMainLoop* pick_loop = nullptr;
DesktopSession pick_session = DesktopSession::none;
bool picked_a_colour = false;

// Runs once the pick has ended, and ends run_pick's loop whatever the outcome. Only a status other
// than PICK_NONE sets picked_a_colour, which decides the exit status.
void print_pick(double nr, double ng, double nb, double sr, double sg, double sb, int32_t status,
                const char* space) {
    const std::string words = pick_outcome(status, space, pick_session, "a window of this program (it has none)");
    if (status == PICK_NONE) {
        std::printf("pick: %s (status 0, \"%s\")\n", words.c_str(), space);
    } else {
        // Clamps, then rounds to the nearest byte: 0.5 gives 128 (80 in hex), and 1.2 gives 255
        // rather than overflowing its two digits.
        const auto byte = [](double v) { return static_cast<unsigned>(CLAMP(v, 0.0, 1.0) * 255 + 0.5); };
        std::printf("pick: native (%.4f, %.4f, %.4f) in \"%s\", sRGB (%.4f, %.4f, %.4f) #%02x%02x%02x\n"
                    "      status %d: %s\n",
                    nr, ng, nb, space, sr, sg, sb, byte(sr), byte(sg), byte(sb), status, words.c_str());
        picked_a_colour = true;
    }
    g_main_loop_quit(pick_loop);
}

// Opens the picker and iterates the default main context until the callback has run.
int run_pick(const LoadedLibrary& library) {
    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    pick_loop = loop.get();
    // Set before the pick starts, as print_pick words its outcome by it.
    pick_session = desktop_session();
    const int32_t started = library.sample_color(print_pick);
    if (started != 1) {
        std::fprintf(stderr, "tavro_demo: tavro_sample_color returned %d\n", started);
        return 1;
    }
    std::printf("pick: %s\n", pick_prompt(pick_session));
    // The loop may block for as long as the user takes; without a flush, a piped prompt would
    // appear only afterwards.
    std::fflush(stdout);
    g_main_loop_run(loop.get());
    std::fflush(stdout);
    return picked_a_colour ? 0 : 1;
}

// One image's line; false when it could not be read.
bool report_image(const LoadedLibrary& library, const std::string& image, const std::string& annotate_dir) {
    double x = 0, y = 0;
    const int32_t result = library.face_focus(image.c_str(), &x, &y);
    if (result > 0) {
        std::printf("%s: %d face%s, focus (%.3f, %.3f)\n", image.c_str(), result, result == 1 ? "" : "s", x, y);
    } else if (result == 0) {
        std::printf("%s: no faces\n", image.c_str());
    } else if (result == -1) {
        const std::string problem = file_problem(image);
        std::printf("%s: %s (result -1)\n", image.c_str(), problem.empty() ? "not an image" : problem.c_str());
    } else {
        std::printf("%s: could not be decoded (result %d; the library's reason went to standard error)\n",
                    image.c_str(), result);
    }
    std::fflush(stdout);
    // Zero faces still counts as a success and still gets an annotated copy, with the flag for a
    // focus point false.
    if (result < 0) return false;
    if (!annotate_dir.empty()) {
        // With "out" as the directory, photos/cat.jpg becomes out/cat-annotated.png. The source's
        // folder is dropped.
        const auto out = std::filesystem::path(annotate_dir) /
                         (std::filesystem::path(image).stem().string() + "-annotated.png");
        // A copy that cannot be written is reported on standard error but leaves the image counted
        // as read.
        if (write_annotated_copy(image, out.string(), result > 0, x, y)) {
            std::printf("  annotated copy: %s\n", out.c_str());
        } else {
            std::fprintf(stderr, "tavro_demo: cannot write the annotated copy of %s: %s", image.c_str(),
                         vips_error_buffer());
            vips_error_clear();
        }
    }
    return true;
}

}  // namespace

// Exit status 2 stands for a wrong command line, 1 for a failure to start, a pick without a colour
// or an image that could not be read, and 0 for the rest.
int main(int argc, char** argv) {
    const DemoOptions options = parse_demo_options(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
        std::fputs(demo_help(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        // No arguments at all: the user is asking what the tool is.
        if (argc == 1) std::fputs(demo_help(), stderr);
        else std::fprintf(stderr, "tavro_demo: %s (tavro_demo --help tells more)\n", options.error.c_str());
        return 2;
    }

    // Must outlive every call through its function pointers, because its destructor closes the
    // library.
    const LoadedLibrary library(options.library);
    if (!library.loaded()) {
        std::fprintf(stderr, "tavro_demo: %s\n", library.error().c_str());
        return 1;
    }
    if (options.pick) return run_pick(library);

    // libvips is started here once, before the first image, and only when annotated copies are
    // wanted.
    if (!options.annotate_dir.empty()) {
        if (!tavro::worker::start_decoding_libraries(argv[0])) {
            std::fprintf(stderr, "tavro_demo: libvips did not start: %s", vips_error_buffer());
            return 1;
        }
        std::error_code error;
        // Makes missing parent directories too; a directory that already exists is no error.
        std::filesystem::create_directories(options.annotate_dir, error);
        if (error) {
            std::fprintf(stderr, "tavro_demo: cannot make %s: %s\n", options.annotate_dir.c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    int failures = 0;
    // A failure does not stop the run: with the second of three images unreadable, the third is
    // still reported and the exit status is 1.
    for (const std::string& image : options.images) failures += !report_image(library, image, options.annotate_dir);
    return failures == 0 ? 0 : 1;
}
