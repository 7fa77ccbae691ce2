#include "answer_request.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "worker/faces/face_detector.h"
#include "worker/decode/image_formats.h"

namespace tavro::worker {
namespace {

using protocol::Reply;
using protocol::ReplyStatus;

Reply failure(std::string reason) {
    Reply reply;
    reply.status = ReplyStatus::failed;
    reply.detection.error = std::move(reason);
    return reply;
}

// The count, then the search of a file that holds an image. A failure at
// either (memory under the address-space limit included) is a failure with
// its reason: a file that could not be counted is not known to be no image.
Reply reply_to(const ReceivedRequest& request) {
    std::optional<int> count;
    try {
        count = count_images(request.image.get());
    } catch (const std::bad_alloc&) {
        return failure("out of memory while reading the image");
    } catch (const std::exception& error) {
        return failure(std::string("the image cannot be read: ") + error.what());
    } catch (...) {
        return failure("the image cannot be read");
    }
    Reply reply;
    if (!count) return reply;  // not an image
    reply.status = ReplyStatus::searched;
    reply.image_count = std::max(0, *count);
    if (*reply.image_count == 0) return reply;
    reply.detection = search_faces(request.image.get());
    if (!reply.detection.succeeded) {
        reply.status = ReplyStatus::failed;
        return reply;
    }
    // A face of no area (or one too small to weigh) is no face.
    std::erase_if(reply.detection.faces, [](const protocol::FaceBox& face) { return !protocol::is_sound_face(face); });
    return reply;
}

std::vector<std::byte> reply_message(const ReceivedRequest& request) {
    try {
        return protocol::encode_reply(reply_to(request));
    } catch (const std::bad_alloc&) {
        // The short failure may still fit where the faces did not.
        return protocol::encode_reply(failure("out of memory while answering"));
    }
}

}  // namespace

void answer_request(ReceivedRequest request) {
    const std::vector<std::byte> message = reply_message(request);
    ssize_t sent;
    do sent = send(request.reply.get(), message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
}

}  // namespace tavro::worker
