#include "answer_request.h"

#include <sys/socket.h>

#include <cerrno>

#include "worker/faces/face_detector.h"
#include "worker/decode/image_formats.h"

namespace tavro::worker {
namespace {

using protocol::Reply;
using protocol::RequestKind;

Reply reply_to(const ReceivedRequest& request) {
    Reply reply;
    reply.kind = request.kind;
    if (request.kind == RequestKind::count_images) {
        try {
            reply.image_count = count_images(request.image.get());
        } catch (...) {
            reply.image_count.reset();  // an image source that cannot be had
        }
    } else {
        reply.detection = search_faces(request.image.get());
    }
    return reply;
}

}  // namespace

void answer_request(ReceivedRequest request) {
    const std::vector<std::byte> message = protocol::encode_reply(reply_to(request));
    ssize_t sent;
    do sent = send(request.reply.get(), message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
}

}  // namespace tavro::worker
