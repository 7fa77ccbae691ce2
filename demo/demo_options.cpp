/*
 * Turns the arguments into a DemoOptions in one pass, then checks that the chosen options fit
 * together. Nothing is thrown or printed: a mistake is returned as a sentence in the error field,
 * which the caller has to look at before using the rest. The first mistake ends the parsing, so
 * the fields may then be only partly filled.
 */
#include "demo_options.h"

namespace tavro::demo {

DemoOptions parse_demo_options(const std::vector<std::string>& arguments) {
    DemoOptions options;
    // Once set, every later argument is an image, even "--help" or a second "--".
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // An empty argument and a lone "-" count as images too; the empty test also has to come
        // before arg[0] is looked at.
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            options.images.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
            // Leaves before the final checks, so that --help alone is not answered with "no image
            // given". Order matters: "--help --bogus" gives the help, "--bogus --help" the error.
            return options;
        } else if (arg == "--pick") {
            options.pick = true;
        } else if (arg == "--library" || arg == "--annotate") {
            // A value that looks like an option is an option the user meant, not a file.
            if (i + 1 == arguments.size() || arguments[i + 1].rfind("-", 0) == 0) {
                // Also refuses "-" and "--" as values. A file whose name starts with a dash can
                // still be given as "./-name".
                options.error = arg + (arg == "--library" ? " needs a library file" : " needs a directory");
                return options;
            }
            (arg == "--library" ? options.library : options.annotate_dir) = arguments[++i];
        } else {
            // Values are taken only from the following argument, so "--library=FILE" ends here as
            // well.
            options.error = "unknown option " + arg;
            return options;
        }
    }
    // Checked after the loop because options and images may come in any order: "--pick a.png" and
    // "a.png --pick" give the same error.
    if (options.pick && !options.images.empty()) {
        options.error = "--pick takes no image";
    } else if (options.pick && !options.annotate_dir.empty()) {
        options.error = "--annotate needs images, not --pick";
    } else if (!options.pick && options.images.empty()) {
        options.error = "no image given";
    }
    return options;
}

// The text is a string literal, so the pointer stays valid for the whole run and must not be
// freed. It states the 1200 px limit and the naming of copies, which are set in other code and
// have to be changed together with it.
const char* demo_help() {
    return "tavro_demo: runs libTavroVision as a host application does: it loads the\n"
           "library with dlopen and finds the faces in image files, or opens the\n"
           "desktop's colour picker.\n"
           "\n"
           "usage: tavro_demo [--library FILE] [--annotate DIR] IMAGE...\n"
           "       tavro_demo [--library FILE] --pick\n"
           "\n"
           "For each IMAGE it prints how many faces it holds and their focus point, the\n"
           "area-weighted centre of the larger faces, as fractions of the image's width\n"
           "and height from its top-left corner: focus (0.500, 0.250) is centred, a\n"
           "quarter of the way down. A file that cannot be read says why: for result\n"
           "-1 what the file is; for -2 whether the photo or the library failed, after\n"
           "the library's own line on standard error.\n"
           "\n"
           "  --annotate DIR  also write DIR/NAME.annotated.png for each image read (NAME\n"
           "                  being its file name, extension and all; a second photo of\n"
           "                  that name gets NAME.annotated-2.png): the upright photo, at\n"
           "                  most 1200 px (never enlarged), the faces boxed in green, the\n"
           "                  focus point in red; each copy's path is printed\n"
           "  --pick          open the colour picker: on X11 click a point (Escape\n"
           "                  cancels), on Wayland use the desktop's own picker; prints the\n"
           "                  colour in the display's colour space and in sRGB (0..1 each,\n"
           "                  not clamped), the space's name, and where the pick lay\n"
           "  --library FILE  load FILE instead of the library built beside this program,\n"
           "                  or else the installed libTavroVision.so.0\n"
           "  -h, --help      print this text\n"
           "\n"
           "Exit status: 0 when every image was read or a colour was picked; 1 when an\n"
           "image could not be read, the pick gave no colour, or the library did not\n"
           "load; 2 for a wrong command line.\n";
}

}  // namespace tavro::demo
