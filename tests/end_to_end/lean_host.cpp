// A host that links the library and nothing else, so that what its
// /proc/self/maps shows came with the library: `lean_host PHOTO...`. It
// exits 0 when no decoder is mapped into it, before or after calls that read
// each PHOTO (each holds one face).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavro_vision.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int fail(const std::string& why) {
    std::fprintf(stdout, "FAILED: %s\n", why.c_str());
    return 1;
}

int focus(const std::string& path) {
    double x = 0, y = 0;
    return tavro_face_focus(path.c_str(), &x, &y);
}

// No decoder is mapped into the host, before or after calls that read each
// PHOTO (each holds one face).
int maps(const std::vector<std::string>& photos) {
    const auto decoder_mapped = [] {
        std::istringstream maps(read_all("/proc/self/maps"));
        std::string line;
        while (std::getline(maps, line))
            for (const char* name : {"libvips", "libheif", "libraw", "libtiff", "libopencv", "libdlib", "libgdal",
                                     "libpoppler", "Magick", "libjpeg", "libpng", "libwebp", "libde265", "libx265"})
                if (line.find(name) != std::string::npos) return line;
        return std::string();
    };
    if (const std::string line = decoder_mapped(); !line.empty()) return fail("mapped at load: " + line);
    for (const std::string& photo : photos)
        if (const int result = focus(photo); result != 1) return fail(photo + " gave " + std::to_string(result));
    if (const std::string line = decoder_mapped(); !line.empty()) return fail("mapped after calls: " + line);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return maps({argv + 1, argv + argc}); }
