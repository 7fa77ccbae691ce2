// The image source and face detector roles as the host has them: the file
// opened here, everything else asked of the worker.
#include <memory>
#include <optional>
#include <stdexcept>

#include "host/platform/face_detector.h"
#include "host/platform/image_source.h"
#include "host/process/deferred_cancellation.h"
#include "host/worker_client/image_file.h"
#include "host/worker_client/worker_client.h"

namespace tavro::platform {
namespace {

using namespace host;

class CountedImageSource final : public ImageSource {
public:
    explicit CountedImageSource(int count) : count_(count) {}
    int image_count() const override { return count_; }

private:
    int count_;
};

// A host's pthread_cancel waits until the role's work is over: the file is
// opened and closed, and the sockets and the worker's state are never left
// half-used. The cancellation then happens on the way out, after every
// destructor that closes something has run: close() is a cancellation point,
// and a cancellation acting inside a destructor ends the host in
// std::terminate.
template <typename Work>
auto uncancelled(Work&& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    {
        const DeferredCancellation deferred;
        result.emplace(work());
    }
    act_on_cancellation();
    return std::move(*result);
}

std::unique_ptr<ImageSource> open_counted_source(const std::filesystem::path& path) {
    const OpenedImageFile opened = open_image_file(path);
    // A host short of descriptors is not a file without an image: the call fails with its line.
    if (!opened.shortage.empty()) throw std::runtime_error(opened.shortage);
    if (!opened.file) return nullptr;
    WorkerAnswer answer = ask_worker(protocol::RequestKind::count_images, opened.file.get());
    if (!answer.reply) throw std::runtime_error(answer.failure);
    if (!answer.reply->image_count) return nullptr;
    return std::make_unique<CountedImageSource>(*answer.reply->image_count);
}

FaceDetection detect_faces_in_worker(const std::filesystem::path& path) {
    const OpenedImageFile opened = open_image_file(path);
    if (!opened.file)
        return {false, {}, opened.shortage.empty() ? std::string("the file cannot be opened") : opened.shortage};
    WorkerAnswer answer = ask_worker(protocol::RequestKind::detect_faces, opened.file.get());
    if (!answer.reply) return {false, {}, std::move(answer.failure)};
    protocol::FaceSearchResult& found = answer.reply->detection;
    FaceDetection detection{found.succeeded, {}, std::move(found.error)};
    for (const protocol::FaceBox& face : found.faces)
        detection.faces.push_back({face.x, face.y, face.width, face.height});
    return detection;
}

}  // namespace

std::unique_ptr<ImageSource> open_image_source(const std::filesystem::path& path) {
    return uncancelled([&] { return open_counted_source(path); });
}

FaceDetection detect_faces(const std::filesystem::path& path) {
    return uncancelled([&] { return detect_faces_in_worker(path); });
}

}  // namespace tavro::platform
