/*
 * Turns ready, request and reply messages into bytes and back. The encoders append words through
 * one writer, each message opening with the magic and version; the decoders walk the same order
 * through a cursor. A decoder settles the message's size before it reads the fields that size must
 * cover, because the cursor checks nothing itself. What breaks a rule comes back as nullopt or
 * NotReady, never as a half-filled message.
 */
#include "protocol/worker_messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavro::protocol {
namespace {

// Messages are runs of 32-bit words in the machine's order (both ends run
// on the same machine), then a reply's doubles and text.
class Writer {
public:
    explicit Writer(std::size_t reserve) { bytes_.reserve(reserve); }
    void word(std::uint32_t value) { append(&value, sizeof value); }
    void append(const void* data, std::size_t size) {
        const auto* at = static_cast<const std::byte*>(data);
        bytes_.insert(bytes_.end(), at, at + size);
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<std::byte> take() { return std::move(bytes_); }

private:
    std::vector<std::byte> bytes_;
};

// Reads forward from one shared position without bounds checks: the caller must have compared the
// message's size with what it is about to read. Values are copied out with memcpy because the
// bytes need not be aligned for them.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::uint32_t word() {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    double real() {
        double value = 0;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string text(std::size_t size) {
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return value;
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

void start(Writer& out) {
    out.word(kMagic);
    out.word(kProtocolVersion);
}

// Whether `message` is `size` bytes of this version's magic and version.
bool of_this_version(std::span<const std::byte> message, std::size_t size, Reader& in) {
    // The size goes first, since the two words below would otherwise be read past the end of a
    // short message. On success the reader stands at the first word after the version.
    if (message.size() != size) return false;
    return in.word() == kMagic && in.word() == kProtocolVersion;
}

}  // namespace

bool is_sound_face(const FaceBox& face) {
    const double values[] = {face.x, face.y, face.width, face.height};
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) return false;
    if (face.x < 0 || face.y < 0 || face.width <= 0 || face.height <= 0) return false;
    // Two positive sides can still multiply to nothing: 1e-200 by 1e-200 underflows to 0.
    if (!std::isnormal(face.width * face.height)) return false;
    // A little slack for rounding at the far edges.
    constexpr double kSlack = 1e-9;
    return face.x + face.width <= 1 + kSlack && face.y + face.height <= 1 + kSlack;
}

std::vector<std::byte> encode_worker_ready(const WorkerReady& ready) {
    Writer out(kMaxReadyBytes);
    start(out);
    out.word(ready.layers);
    out.word(ready.serving);
    return out.take();
}

ReadyMessage decode_worker_ready(std::span<const std::byte> message) {
    // Eight bytes cover the two words read before the full size is checked.
    if (message.size() < 8) return NotReady{};
    Reader in(message);
    if (in.word() != kMagic) return NotReady{};
    // Version 1: magic and layers, no version word.
    if (message.size() == 8) return OtherVersion{1};
    const std::uint32_t version = in.word();
    // Judged before the length, because another version's message may have any length and should
    // still be reported by its version.
    if (version != kProtocolVersion) return OtherVersion{version};
    if (message.size() != kMaxReadyBytes) return NotReady{};
    WorkerReady ready;
    ready.layers = in.word();
    ready.serving = in.word();
    // Zero is refused as well as too many. The layers word is passed on unchecked, whatever bits
    // it has.
    if (ready.serving < 1 || ready.serving > kMaxServing) return NotReady{};
    return ready;
}

std::vector<std::byte> encode_request(const Request& request) {
    Writer out(kRequestBytes);
    start(out);
    out.word(static_cast<std::uint32_t>(request.kind));
    return out.take();
}

std::optional<Request> decode_request(std::span<const std::byte> message) {
    Reader in(message);
    if (!of_this_version(message, kRequestBytes, in)) return std::nullopt;
    const std::uint32_t kind = in.word();
    // Compared as a plain number, so that an unknown kind never becomes a RequestKind.
    if (kind != static_cast<std::uint32_t>(RequestKind::find_faces)) return std::nullopt;
    return Request{RequestKind::find_faces};
}

std::vector<std::byte> encode_reply(const Reply& reply) {
    std::span<const FaceBox> faces;
    std::string_view reason;
    if (reply.status == ReplyStatus::searched) {
        faces = std::span(reply.detection.faces).first(std::min<std::size_t>(reply.detection.faces.size(), kMaxFaces));
    } else if (reply.status == ReplyStatus::failed && reply.detection.error) {
        reason = std::string_view(*reply.detection.error).substr(0, kMaxReasonBytes);
    }
    // An absent count travels as -1, which the decoder reads back through a signed cast. A
    // searched reply must therefore have its image_count: without one, decode_reply refuses the
    // message.
    const bool counted = reply.status != ReplyStatus::not_an_image && reply.image_count && *reply.image_count >= 0;
    // The exact final size: two faces and no reason take 24 + 2 * 32 = 88 bytes.
    Writer out(kReplyHeaderBytes + faces.size() * 4 * sizeof(double) + reason.size());
    start(out);
    out.word(static_cast<std::uint32_t>(reply.status));
    out.word(static_cast<std::uint32_t>(counted ? *reply.image_count : -1));
    out.word(static_cast<std::uint32_t>(faces.size()));
    // A failure without a reason is told from one with an empty reason.
    const bool has_reason = reply.status == ReplyStatus::failed && reply.detection.error;
    // All ones cannot be mistaken for a length, as a reason is cut to kMaxReasonBytes; an empty
    // reason is sent as 0.
    out.word(has_reason ? static_cast<std::uint32_t>(reason.size()) : ~0u);
    for (const FaceBox& face : faces) {
        const double values[] = {face.x, face.y, face.width, face.height};
        out.append(values, sizeof values);
    }
    out.append(reason.data(), reason.size());
    return out.take();
}

std::optional<Reply> decode_reply(std::span<const std::byte> message) {
    // At least a whole header, so the six words below are within the message.
    if (message.size() < kReplyHeaderBytes || message.size() > kMaxReplyBytes) return std::nullopt;
    Reader in(message);
    if (in.word() != kMagic || in.word() != kProtocolVersion) return std::nullopt;
    const std::uint32_t status = in.word();
    const auto count = static_cast<std::int32_t>(in.word());
    const std::uint32_t face_count = in.word();
    const std::uint32_t reason_word = in.word();
    const bool has_reason = reason_word != ~0u;
    const std::uint32_t reason_length = has_reason ? reason_word : 0;
    if (face_count > kMaxFaces || reason_length > kMaxReasonBytes || count < -1) return std::nullopt;
    // The size must match exactly, with no bytes left over. Once it does, the reads of faces and
    // reason below cannot run past the end.
    if (message.size() != kReplyHeaderBytes + std::size_t{face_count} * 4 * sizeof(double) + reason_length)
        return std::nullopt;

    Reply reply;
    switch (status) {
    case static_cast<std::uint32_t>(ReplyStatus::searched): {
        // A file with images may have no faces, but faces without an image contradict each other.
        if (count < 0 || has_reason || (count == 0 && face_count != 0)) return std::nullopt;
        reply.status = ReplyStatus::searched;
        reply.image_count = count;
        reply.detection.succeeded = true;
        for (std::uint32_t i = 0; i < face_count; ++i) {
            FaceBox face;
            face.x = in.real();
            face.y = in.real();
            face.width = in.real();
            face.height = in.real();
            // One unsound face refuses the whole reply. encode_reply does not filter them, so the
            // sender has to drop them beforehand, as reply_to does.
            if (!is_sound_face(face)) return std::nullopt;
            reply.detection.faces.push_back(face);
        }
        return reply;
    }
    case static_cast<std::uint32_t>(ReplyStatus::not_an_image):
        if (count != -1 || face_count != 0 || has_reason) return std::nullopt;
        reply.status = ReplyStatus::not_an_image;
        return reply;
    case static_cast<std::uint32_t>(ReplyStatus::failed):
        // With no faces, the reader already stands where the reason begins.
        if (face_count != 0) return std::nullopt;
        reply.status = ReplyStatus::failed;
        // A count of -1 leaves image_count empty: the failure came before the images were counted.
        if (count >= 0) reply.image_count = count;
        if (has_reason) reply.detection.error = in.text(reason_length);
        return reply;
    default: return std::nullopt;
    }
}

}  // namespace tavro::protocol
