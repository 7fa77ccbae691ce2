// Image files made inside the tests from the bundled samples, with libvips.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// A fresh directory under the system's temporary directory, removed on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

std::filesystem::path sample(const std::string& name);

// Saves a sample in the format that `out`'s suffix names (".jpg", ".webp", ".gif", ".heic", ".avif", ...).
void convert_sample(const std::string& name, const std::filesystem::path& out);

// A TIFF holding `pages` copies of the sample as separate pages.
void write_multipage_tiff(const std::string& name, int pages, const std::filesystem::path& out);

// The sample's pixels turned a quarter to the left, saved as JPEG with EXIF
// orientation 6, so that a viewer turns it back upright.
void write_exif_rotated_jpeg(const std::string& name, const std::filesystem::path& out);

// A face placed on a composite: the rectangle of the pasted face in the
// composite's pixels (origin top-left).
struct PlacedFace {
    double left, top, width, height;
};

// A width x height grey JPEG with the astronaut's face pasted at each
// (left, top, face width) triple; returns where the faces ended up.
// `noise_sigma` > 0 adds Gaussian grain of that deviation (in 8-bit levels)
// over the whole picture, so that the file compresses like a photograph.
std::vector<PlacedFace> write_face_composite(const std::filesystem::path& out, int width, int height,
                                             const std::vector<std::array<int, 3>>& placements,
                                             double noise_sigma = 0);

void write_bytes(const std::filesystem::path& out, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& in);

}  // namespace tavro::test
