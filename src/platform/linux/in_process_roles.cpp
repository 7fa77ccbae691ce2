// The image source and face detector roles run in the library's own process
// on the worker's backends, until the library's worker client takes them over.
#include <fcntl.h>

#include <mutex>

#include "platform/face_detector.h"
#include "platform/image_source.h"
#include "platform/linux/decoder_libraries.h"
#include "platform/linux/descriptors.h"
#include "platform/linux/face_search/face_detector.h"
#include "platform/linux/image_formats.h"

namespace tavro::platform {
namespace {

using linux_backend::OwnedFd;

// Both roles share the one flag, so whichever is called first starts the libraries and a
// concurrent caller waits until that is done.
OwnedFd open_file(const std::filesystem::path& path) {
    static std::once_flag started;
    std::call_once(started, [] { linux_backend::start_decoding_libraries("libTavroVision"); });
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    return linux_backend::keep_above_standard_streams(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// Keeps just the number: the descriptor closes when open_image_source returns, so later changes to
// the file do not show.
class CountedImageSource final : public ImageSource {
public:
    explicit CountedImageSource(int count) : count_(count) {}
    int image_count() const override { return count_; }

private:
    int count_;
};

}  // namespace

std::unique_ptr<ImageSource> open_image_source(const std::filesystem::path& path) {
    const OwnedFd file = open_file(path);
    if (!file) return nullptr;
    // An empty file has no count, so it gives null just like one that cannot be opened.
    const std::optional<int> count = linux_backend::count_images(file.get());
    if (!count) return nullptr;
    return std::make_unique<CountedImageSource>(*count);
}

FaceDetection detect_faces(const std::filesystem::path& path) {
    const OwnedFd file = open_file(path);
    if (!file) return {false, {}, "the file could not be opened"};
    return linux_backend::detect_faces(file.get());
}

}  // namespace tavro::platform
