// The messages between the library (in the host) and its worker process.
//
// Transport: AF_UNIX SOCK_SEQPACKET sockets, so that every message arrives
// whole or not at all.
// - The control socket is made by the library when it starts the worker; the
//   worker has its end as descriptor kControlDescriptor. Once the worker has
//   built its models and sandboxed itself it sends one WorkerReady on it.
// - Each call sends one Request on the control socket with two descriptors
//   (SCM_RIGHTS): the image file, opened read-only by the library, and the
//   worker's end of a fresh socketpair. The worker answers with one reply
//   message on that socket and closes it; end of file on it without a reply
//   means the worker died.
// The library checks every reply with decode_reply before it believes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/face_boxes.h"

namespace tavro::protocol {

constexpr std::uint32_t kMagic = 0x31575654;  // "TVW1"
constexpr int kControlDescriptor = 3;

// Bounds a reply must keep; a longer reason or more faces is a broken reply.
constexpr std::uint32_t kMaxFaces = 1024;
constexpr std::uint32_t kMaxReasonBytes = 1024;

enum class RequestKind : std::uint32_t {
    count_images = 1,  // the image source role: can the file be opened, how many images
    detect_faces = 2,  // the face detector role
};

struct Request {
    std::uint32_t magic = kMagic;
    RequestKind kind = RequestKind::count_images;
};

// Which sandbox layers the worker holds, as bits of WorkerReady::layers.
enum SandboxLayer : std::uint32_t {
    kNoNewPrivileges = 1u << 0,
    kSeccompFilter = 1u << 1,
    kLandlock = 1u << 2,
    kResourceLimits = 1u << 3,
};

struct WorkerReady {
    std::uint32_t magic = kMagic;
    std::uint32_t layers = 0;
};

// What a reply carries, once decoded.
struct Reply {
    RequestKind kind = RequestKind::count_images;
    // count_images: the file's image count, or nullopt when it cannot be
    // opened as an image source at all.
    std::optional<int> image_count;
    // detect_faces: the detection, faces normalized with origin bottom-left.
    FaceSearchResult detection;
};

// One reply message: header, then face_count rectangles of four doubles,
// then reason_length bytes of text (no terminator).
struct ReplyHeader {
    std::uint32_t magic = kMagic;
    std::uint32_t kind = 0;
    std::int32_t status = 0;  // ReplyStatus
    std::int32_t image_count = 0;
    std::uint32_t face_count = 0;
    std::uint32_t reason_length = 0;
    std::uint32_t has_reason = 0;
};

enum class ReplyStatus : std::int32_t {
    succeeded = 0,     // count_images: image_count is valid; detect_faces: faces follow
    not_an_image = 1,  // count_images only: no image source for the file
    failed = 2,        // detect_faces only: the detection failed; the reason may follow
};

constexpr std::size_t kMaxReplyBytes =
    sizeof(ReplyHeader) + std::size_t{kMaxFaces} * 4 * sizeof(double) + kMaxReasonBytes;

// The message bytes of a reply. Faces past kMaxFaces and reason bytes past
// kMaxReasonBytes are dropped.
std::vector<std::byte> encode_reply(const Reply& reply);

// The reply in a message, or nullopt when it is not one the library asked
// for: wrong size, magic or kind, counts over the bounds, a status the kind
// cannot have, or a face that is not finite and inside the unit square.
std::optional<Reply> decode_reply(std::span<const std::byte> message, RequestKind expected);

}  // namespace tavro::protocol
