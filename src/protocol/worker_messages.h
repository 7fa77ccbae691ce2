// The messages between the library (in the host) and its worker process.
//
// Transport: AF_UNIX SOCK_SEQPACKET sockets, so that every message arrives
// whole or not at all.
// - The control socket is made by the library when it starts the worker; the
//   worker has its end as descriptor kControlDescriptor. Once the worker has
//   built its models and sandboxed itself it sends one WorkerReady on it, and
//   nothing else ever: the library then shuts its reading side.
// - Each call sends one Request on the control socket with two descriptors
//   (SCM_RIGHTS): the image file, opened read-only by the library, and the
//   worker's end of a fresh socketpair. The worker answers with one Reply on
//   that socket (the image count and the faces, or "not an image", or a
//   failure with its reason) and closes it; end of file on it without a
//   reply means the worker died.
//
// Versions: every message starts with kMagic and the protocol version, in
// every version to come. The version goes up by one whenever a message's
// layout or meaning changes; each side speaks its own version alone. The
// library reads the version from WorkerReady and takes no other message from
// a worker of another version. Version 1 had no version word: its 8-byte
// WorkerReady (magic, layers) is told apart by its size.
// The library checks every message with its decoder before it believes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "protocol/face_boxes.h"

namespace tavro::protocol {

constexpr std::uint32_t kMagic = 0x31575654;  // "TVW1"
constexpr std::uint32_t kProtocolVersion = 2;
constexpr int kControlDescriptor = 3;

// Bounds a reply must keep; a longer reason or more faces is a broken reply.
constexpr std::uint32_t kMaxFaces = 1024;
constexpr std::uint32_t kMaxReasonBytes = 1024;
// Bounds WorkerReady's count of requests answered at once.
constexpr std::uint32_t kMaxServing = 64;

// Which sandbox layers the worker holds, as bits of WorkerReady::layers.
enum SandboxLayer : std::uint32_t {
    kNoNewPrivileges = 1u << 0,
    kSeccompFilter = 1u << 1,
    kLandlock = 1u << 2,
    kResourceLimits = 1u << 3,
    kUserNamespace = 1u << 4,     // a user namespace of its own, its uid and gid mapped
    kEmptyRoot = 1u << 5,         // a mount namespace of its own whose root is an empty read-only tmpfs
    kNetworkNamespace = 1u << 6,  // a network namespace of its own (no interface but a down loopback)
    kIpcNamespace = 1u << 7,      // an IPC namespace of its own
    kNoCapabilities = 1u << 8,    // every capability set empty on every thread, the bounding set too
    kThreadLimit = 1u << 9,       // RLIMIT_NPROC counting the worker's own threads only
    kHostWatcher = 1u << 10,      // a watcher process that kills the worker once the host has gone
};

// Worker to library, once, on the control socket.
struct WorkerReady {
    std::uint32_t layers = 0;   // SandboxLayer bits
    std::uint32_t serving = 1;  // requests it answers at once, 1..kMaxServing
};

// Library to worker, on the control socket, with the file and the reply socket.
enum class RequestKind : std::uint32_t {
    find_faces = 1,  // count the file's images; when there are any, search the first for faces
};

struct Request {
    RequestKind kind = RequestKind::find_faces;
};

enum class ReplyStatus : std::int32_t {
    searched = 0,      // image_count is valid; when it is above 0, faces follow
    not_an_image = 1,  // no decoder takes the file
    failed = 2,        // counting or the search failed; the reason may follow
};

// Worker to library, on the call's reply socket.
struct Reply {
    ReplyStatus status = ReplyStatus::not_an_image;
    // searched: the file's image count; failed: the count when it was had.
    std::optional<int> image_count;
    // searched: succeeded, with the faces (normalized, origin bottom-left;
    // none when the count is 0); failed: the reason if there is one.
    FaceSearchResult detection;
    bool operator==(const Reply&) const = default;
};

// The message bytes of each message. A reply's faces past kMaxFaces and
// reason bytes past kMaxReasonBytes are dropped.
std::vector<std::byte> encode_worker_ready(const WorkerReady& ready);
std::vector<std::byte> encode_request(const Request& request);
std::vector<std::byte> encode_reply(const Reply& reply);

// What a worker's first message on the control socket says.
struct OtherVersion {
    std::uint32_t version = 0;
};
struct NotReady {};  // not a WorkerReady of any version
using ReadyMessage = std::variant<WorkerReady, OtherVersion, NotReady>;
ReadyMessage decode_worker_ready(std::span<const std::byte> message);

// The request in a message of this version, or nullopt.
std::optional<Request> decode_request(std::span<const std::byte> message);

// The reply in a message, or nullopt when it is not one of this version:
// wrong size, magic or version, counts over the bounds, a status that does
// not fit what follows, or a face that is not finite, inside the unit square
// and of normal (neither zero nor subnormal) area.
std::optional<Reply> decode_reply(std::span<const std::byte> message);

// Whether a face may stand in a reply, as decode_reply judges it.
bool is_sound_face(const FaceBox& face);

// The largest message of each kind, for receive buffers (one byte more shows a longer one).
constexpr std::size_t kMaxReadyBytes = 16;
constexpr std::size_t kRequestBytes = 12;
constexpr std::size_t kReplyHeaderBytes = 24;
constexpr std::size_t kMaxReplyBytes =
    kReplyHeaderBytes + std::size_t{kMaxFaces} * 4 * sizeof(double) + kMaxReasonBytes;

}  // namespace tavro::protocol
