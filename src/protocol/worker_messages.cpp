#include "protocol/worker_messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavro::protocol {
namespace {

void append(std::vector<std::byte>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

bool inside_unit_square(const FaceBox& face) {
    const double values[] = {face.x, face.y, face.width, face.height};
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) return false;
    if (face.x < 0 || face.y < 0 || face.width < 0 || face.height < 0) return false;
    // A little slack for rounding at the far edges.
    constexpr double kSlack = 1e-9;
    return face.x + face.width <= 1 + kSlack && face.y + face.height <= 1 + kSlack;
}

}  // namespace

std::vector<std::byte> encode_reply(const Reply& reply) {
    ReplyHeader header;
    header.kind = static_cast<std::uint32_t>(reply.kind);
    std::span<const FaceBox> faces;
    std::string_view reason;
    if (reply.kind == RequestKind::count_images) {
        header.status = static_cast<std::int32_t>(reply.image_count ? ReplyStatus::succeeded
                                                                    : ReplyStatus::not_an_image);
        header.image_count = reply.image_count.value_or(0);
    } else {
        const auto& detection = reply.detection;
        header.status = static_cast<std::int32_t>(detection.succeeded ? ReplyStatus::succeeded
                                                                      : ReplyStatus::failed);
        if (detection.succeeded) {
            faces = std::span(detection.faces).first(std::min<std::size_t>(detection.faces.size(), kMaxFaces));
        } else if (detection.error) {
            reason = std::string_view(*detection.error).substr(0, kMaxReasonBytes);
            header.has_reason = 1;
        }
    }
    header.face_count = static_cast<std::uint32_t>(faces.size());
    header.reason_length = static_cast<std::uint32_t>(reason.size());

    std::vector<std::byte> out;
    out.reserve(sizeof header + faces.size() * 4 * sizeof(double) + reason.size());
    append(out, &header, sizeof header);
    for (const auto& face : faces) {
        const double values[] = {face.x, face.y, face.width, face.height};
        append(out, values, sizeof values);
    }
    append(out, reason.data(), reason.size());
    return out;
}

std::optional<Reply> decode_reply(std::span<const std::byte> message, RequestKind expected) {
    ReplyHeader header;
    if (message.size() < sizeof header || message.size() > kMaxReplyBytes) return std::nullopt;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.magic != kMagic || header.kind != static_cast<std::uint32_t>(expected)) return std::nullopt;
    if (header.face_count > kMaxFaces || header.reason_length > kMaxReasonBytes || header.has_reason > 1)
        return std::nullopt;
    const std::size_t face_bytes = std::size_t{header.face_count} * 4 * sizeof(double);
    if (message.size() != sizeof header + face_bytes + header.reason_length) return std::nullopt;

    Reply reply;
    reply.kind = expected;
    const auto status = static_cast<ReplyStatus>(header.status);
    if (expected == RequestKind::count_images) {
        if (header.face_count != 0 || header.reason_length != 0 || header.has_reason) return std::nullopt;
        if (status == ReplyStatus::succeeded) {
            if (header.image_count < 0) return std::nullopt;
            reply.image_count = header.image_count;
        } else if (status != ReplyStatus::not_an_image) {
            return std::nullopt;
        }
        return reply;
    }

    if (status == ReplyStatus::succeeded) {
        if (header.reason_length != 0 || header.has_reason) return std::nullopt;
        reply.detection.succeeded = true;
        const std::byte* at = message.data() + sizeof header;
        for (std::uint32_t i = 0; i < header.face_count; ++i, at += 4 * sizeof(double)) {
            double values[4];
            std::memcpy(values, at, sizeof values);
            const FaceBox face{values[0], values[1], values[2], values[3]};
            if (!inside_unit_square(face)) return std::nullopt;
            reply.detection.faces.push_back(face);
        }
        return reply;
    }
    if (status != ReplyStatus::failed || header.face_count != 0) return std::nullopt;
    if (!header.has_reason && header.reason_length != 0) return std::nullopt;
    if (header.has_reason) {
        const auto* text = reinterpret_cast<const char*>(message.data() + sizeof header);
        reply.detection.error = std::string(text, header.reason_length);
    }
    return reply;
}

}  // namespace tavro::protocol
