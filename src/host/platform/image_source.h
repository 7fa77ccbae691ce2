// Image source role: can a file be opened as an image, and how many images does it hold.
#pragma once

#include <filesystem>
#include <memory>

namespace tavro::platform {

class ImageSource {
public:
    virtual ~ImageSource() = default;
    // Number of images in the source; 0 when its data holds no image.
    virtual int image_count() const = 0;
};

// An image source for the file, or null when the file cannot be opened as one.
std::unique_ptr<ImageSource> open_image_source(const std::filesystem::path& path);

}  // namespace tavro::platform
