// The image source and face detector roles as the host has them: the file
// opened here, everything else asked of the worker in one request.
//
// The focus logic asks the image source role first, then the face detector
// role for the same path on the same thread. One request answers both: the
// image source's open makes it and keeps the detection on this thread for
// the detector's call that follows. A detector call with nothing kept for
// its path (another path, or no open before it) makes a request of its own.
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

// A detection the open found, waiting for the detector's call on its path.
struct KeptDetection {
    std::filesystem::path path;
    FaceDetection detection;
};
thread_local std::optional<KeptDetection> kept;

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

FaceDetection detection_of(protocol::Reply& reply) {
    protocol::FaceSearchResult& found = reply.detection;
    FaceDetection detection{found.succeeded, {}, std::move(found.error)};
    for (const protocol::FaceBox& face : found.faces)
        detection.faces.push_back({face.x, face.y, face.width, face.height});
    return detection;
}

// The reply for the file at `path`: nullopt when it is no regular file (or no image), the failure thrown.
std::optional<protocol::Reply> ask_about(const std::filesystem::path& path) {
    const OpenedImageFile opened = open_image_file(path);
    // A host short of descriptors is not a file without an image: the call fails with its line.
    if (!opened.shortage.empty()) throw std::runtime_error(opened.shortage);
    if (!opened.file) return std::nullopt;
    WorkerAnswer answer = ask_worker(opened.file.get());
    if (!answer.reply) throw std::runtime_error(answer.failure);
    return std::move(answer.reply);
}

std::unique_ptr<ImageSource> open_counted_source(const std::filesystem::path& path) {
    kept.reset();
    std::optional<protocol::Reply> reply = ask_about(path);
    if (!reply || reply->status == protocol::ReplyStatus::not_an_image) return nullptr;
    // A failure while counting or searching fails the call with its reason, never "no image".
    if (reply->status == protocol::ReplyStatus::failed)
        throw std::runtime_error(reply->detection.error.value_or("unknown error"));
    const int count = reply->image_count.value_or(0);
    if (count > 0) kept = KeptDetection{path, detection_of(*reply)};
    return std::make_unique<CountedImageSource>(count);
}

FaceDetection detect_faces_at(const std::filesystem::path& path) {
    if (kept && kept->path == path) {
        FaceDetection detection = std::move(kept->detection);
        kept.reset();
        return detection;
    }
    kept.reset();
    try {
        std::optional<protocol::Reply> reply = ask_about(path);
        if (!reply) return {false, {}, std::string("the file cannot be opened")};
        if (reply->status == protocol::ReplyStatus::not_an_image) return {false, {}, std::string("the file holds no image")};
        return detection_of(*reply);
    } catch (const std::runtime_error& failure) {
        return {false, {}, std::string(failure.what())};
    }
}

}  // namespace

std::unique_ptr<ImageSource> open_image_source(const std::filesystem::path& path) {
    return uncancelled([&] { return open_counted_source(path); });
}

FaceDetection detect_faces(const std::filesystem::path& path) {
    return uncancelled([&] { return detect_faces_at(path); });
}

}  // namespace tavro::platform
