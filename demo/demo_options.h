// The command line of tavro_demo.
#pragma once

#include <string>
#include <vector>

namespace tavro::demo {

struct DemoOptions {
    bool help = false;         // -h or --help: print the help, run nothing
    bool pick = false;         // --pick: one colour pick instead of images
    std::string library;       // --library FILE; empty: the default search
    std::string annotate_dir;  // --annotate DIR; empty: no annotated copies
    std::vector<std::string> images;
    std::string error;  // a wrong command line, said in one sentence; empty when right
};

// Reads the arguments after the program's name. "--" ends the options, so
// that an image whose name starts with "-" can be given.
DemoOptions parse_demo_options(const std::vector<std::string>& arguments);

// What the demo does and how to call it, for --help.
const char* demo_help();

}  // namespace tavro::demo
