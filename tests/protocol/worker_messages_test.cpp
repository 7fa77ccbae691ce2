// Every message through its encoder and decoder, and what each decoder refuses:
// sizes, bounds, statuses that do not fit, faces that are no faces, versions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "protocol/worker_messages.h"

namespace {

using namespace tavro::protocol;

using Bytes = std::vector<std::byte>;

// Overwrites the 32-bit word at `index`, counted from the start of the message: index 3 is bytes
// 12 to 15. Nothing is resized or checked, so the buffer must already reach that far. In a reply,
// word 2 is the status, 3 the image count, 4 the number of faces and 5 the length of the reason.
void put_word(Bytes& bytes, std::size_t index, std::uint32_t value) {
    std::memcpy(bytes.data() + 4 * index, &value, sizeof value);
}

// Here `index` counts doubles after the reply header, four to a face, so index 2 starts 16 bytes
// past the header and is the first face's width.
void put_real(Bytes& bytes, std::size_t index, double value) {
    std::memcpy(bytes.data() + kReplyHeaderBytes + 8 * index, &value, sizeof value);
}

Reply searched(std::vector<FaceBox> faces, int count = 1) {
    Reply reply;
    reply.status = ReplyStatus::searched;
    reply.image_count = count;
    reply.detection.succeeded = true;
    reply.detection.faces = std::move(faces);
    return reply;
}

// A missing reason and an empty one are different replies, hence the optional; without `count` the
// reply carries no image count.
Reply failed(std::optional<std::string> reason, std::optional<int> count = std::nullopt) {
    Reply reply;
    reply.status = ReplyStatus::failed;
    reply.image_count = count;
    reply.detection.error = std::move(reason);
    return reply;
}

TEST(WorkerMessages, RepliesComeBackAsTheyWent) {
    std::vector<FaceBox> many;
    // Exactly kMaxFaces is still allowed; the bound is inclusive, as it is for the reason of
    // kMaxReasonBytes below.
    for (std::uint32_t i = 0; i < kMaxFaces; ++i) many.push_back({0.0, 0.0, 0.5, 0.5});
    const Reply cases[] = {
        Reply{},                                         // not an image
        searched({}, 0),                                 // an image file without images
        searched({}, 3),                                 // images, no face
        searched({{0.1, 0.2, 0.3, 0.4}, {0.6, 0.0, 0.4, 1.0}}),
        searched(many),
        failed(std::nullopt),
        failed(std::string()),                           // an empty reason is a reason
        failed(std::string("the image is too large"), 2),
        failed(std::string(kMaxReasonBytes, 'r')),
    };
    for (const Reply& reply : cases) {
        const auto decoded = decode_reply(encode_reply(reply));
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == reply);
    }
}

TEST(WorkerMessages, EncodingKeepsTheBounds) {
    std::vector<FaceBox> too_many(kMaxFaces + 5, FaceBox{0, 0, 0.5, 0.5});
    // The encoder cuts the surplus instead of passing it on: the decoder refuses a face count over
    // kMaxFaces, so an uncut reply would be lost whole.
    const auto faces = decode_reply(encode_reply(searched(too_many)));
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->detection.faces.size(), kMaxFaces);
    const auto reason = decode_reply(encode_reply(failed(std::string(kMaxReasonBytes + 9, 'r'))));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->detection.error->size(), kMaxReasonBytes);
}

TEST(WorkerMessages, BrokenRepliesAreRefused) {
    // Every edited case starts from this reply with one face and no reason. It must decode itself,
    // or the refusals below would prove nothing.
    const Bytes good = encode_reply(searched({{0.1, 0.2, 0.3, 0.4}}));
    ASSERT_TRUE(decode_reply(good));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    const auto edited = [&](const char* name, auto edit) {
        // A fresh copy for each case, so that edits do not add up.
        Bytes bytes = good;
        edit(bytes);
        cases.push_back({name, bytes});
    };
    edited("empty", [](Bytes& b) { b.clear(); });
    edited("short header", [](Bytes& b) { b.resize(kReplyHeaderBytes - 1); });
    edited("a byte short", [](Bytes& b) { b.pop_back(); });
    edited("a byte long", [](Bytes& b) { b.push_back(std::byte{0}); });
    edited("over the bound", [](Bytes& b) { b.resize(kMaxReplyBytes + 1); });
    edited("wrong magic", [](Bytes& b) { put_word(b, 0, 0x12345678); });
    edited("older version", [](Bytes& b) { put_word(b, 1, kProtocolVersion - 1); });
    edited("newer version", [](Bytes& b) { put_word(b, 1, kProtocolVersion + 1); });
    edited("unknown status", [](Bytes& b) { put_word(b, 2, 7); });
    edited("count below -1", [](Bytes& b) { put_word(b, 3, static_cast<std::uint32_t>(-2)); });
    // -1 stands for no count, which a failed reply may have but a searched one may not.
    edited("searched without a count", [](Bytes& b) { put_word(b, 3, static_cast<std::uint32_t>(-1)); });
    edited("searched with a reason", [](Bytes& b) {
        // The length word and the added byte agree, so the size is right and the refusal must come
        // from a reason on a searched reply.
        put_word(b, 5, 1);
        b.push_back(std::byte{'x'});
    });
    edited("faces over the bound", [](Bytes& b) { put_word(b, 4, kMaxFaces + 1); });
    edited("not an image with faces", [](Bytes& b) { put_word(b, 2, 1); });
    edited("failed with faces", [](Bytes& b) { put_word(b, 2, 2); });
    // Each row is x, y, width, height as fractions of the image. In the fourth, 0.95 + 0.1 = 1.05
    // passes 1. In the sixth, both sides are positive but their product, 1e-320, is under the
    // smallest normal double, about 2.2e-308. In the last, -0.1 times -0.1 gives 0.01, so checking
    // the area alone would let it through.
    const double bad_values[][4] = {
        {std::nan(""), 0.1, 0.1, 0.1},
        {0.1, std::numeric_limits<double>::infinity(), 0.1, 0.1},
        {-0.1, 0.1, 0.1, 0.1},
        {0.95, 0.1, 0.1, 0.1},            // past the right edge
        {0.1, 0.1, 0.0, 0.1},             // zero area
        {0.1, 0.1, 1e-160, 1e-160},       // an area below the normal range
        {0.1, 0.1, -0.1, -0.1},           // positive area of negative sides
    };
    for (const auto& values : bad_values)
        edited("a face that is no face", [&](Bytes& b) {
            for (std::size_t i = 0; i < 4; ++i) put_real(b, i, values[i]);
        });
    for (const Case& c : cases) EXPECT_FALSE(decode_reply(c.bytes)) << c.name;

    Bytes no_image = encode_reply(Reply{});
    // A default reply has no image count, so a count of 1 contradicts its status while the size
    // stays right.
    put_word(no_image, 3, 1);
    EXPECT_FALSE(decode_reply(no_image)) << "not an image with a count";
    Bytes reason_too_long = encode_reply(failed(std::string(10, 'r')));
    put_word(reason_too_long, 5, kMaxReasonBytes + 1);
    // The buffer grows along with the length word, so the two agree and only the bound on the
    // reason is broken.
    reason_too_long.resize(kReplyHeaderBytes + kMaxReasonBytes + 1);
    EXPECT_FALSE(decode_reply(reason_too_long)) << "a reason over the bound";
}

TEST(WorkerMessages, RequestsRoundTripAndOnlyTheirOwnVersionDecodes) {
    const Bytes request = encode_request({});
    ASSERT_EQ(request.size(), kRequestBytes);
    const auto decoded = decode_request(request);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, RequestKind::find_faces);
    const auto edited = [&](std::size_t word, std::uint32_t value) {
        Bytes bytes = request;
        put_word(bytes, word, value);
        return decode_request(bytes);
    };
    EXPECT_FALSE(edited(0, 0x12345678)) << "magic";
    EXPECT_FALSE(edited(1, kProtocolVersion + 1)) << "version";
    EXPECT_FALSE(edited(2, 0)) << "kind zero";
    EXPECT_FALSE(edited(2, 2)) << "unknown kind";
    Bytes longer = request;
    longer.push_back(std::byte{0});
    EXPECT_FALSE(decode_request(longer));
    // Eight bytes hold the magic and version words but not the kind.
    EXPECT_FALSE(decode_request(std::span(request).first(8)));
}

TEST(WorkerMessages, WorkerReadyTellsItsVersion) {
    const Bytes ready = encode_worker_ready({kSeccompFilter | kLandlock, 6});
    ASSERT_EQ(ready.size(), kMaxReadyBytes);
    const ReadyMessage decoded = decode_worker_ready(ready);
    ASSERT_TRUE(std::holds_alternative<WorkerReady>(decoded));
    EXPECT_EQ(std::get<WorkerReady>(decoded).layers, kSeccompFilter | kLandlock);
    EXPECT_EQ(std::get<WorkerReady>(decoded).serving, 6u);

    // Version 1 had no version word: magic and layers, 8 bytes.
    const std::uint32_t first[] = {kMagic, kSeccompFilter};
    const auto* first_bytes = reinterpret_cast<const std::byte*>(first);
    // The second word holds layers in this form, so the decoder must not take it for a version
    // number.
    const ReadyMessage old = decode_worker_ready(std::span(first_bytes, sizeof first));
    ASSERT_TRUE(std::holds_alternative<OtherVersion>(old));
    EXPECT_EQ(std::get<OtherVersion>(old).version, 1u);

    // A newer version is named whatever its layout after the version word.
    for (const std::size_t size : {std::size_t{12}, kMaxReadyBytes, std::size_t{40}}) {
        // The bytes after the two words set here stay zero. At kMaxReadyBytes that means a serving
        // word of 0, which the current version refuses, so the version has to be judged before the
        // rest of the message.
        Bytes newer(size);
        put_word(newer, 0, kMagic);
        put_word(newer, 1, kProtocolVersion + 1);
        const ReadyMessage message = decode_worker_ready(newer);
        ASSERT_TRUE(std::holds_alternative<OtherVersion>(message)) << size;
        EXPECT_EQ(std::get<OtherVersion>(message).version, kProtocolVersion + 1);
    }

    // NotReady is asked for by name, since OtherVersion would also mean that no worker is ready,
    // but for a different reason.
    const auto refused = [&](Bytes bytes) { return std::holds_alternative<NotReady>(decode_worker_ready(bytes)); };
    Bytes edited = ready;
    put_word(edited, 0, 0x12345678);
    EXPECT_TRUE(refused(edited)) << "magic";
    EXPECT_TRUE(refused(Bytes(4))) << "a 4-byte message";
    EXPECT_TRUE(refused(Bytes(ready.begin(), ready.end() - 1))) << "short";
    // The values just outside the accepted range, which runs from 1 to kMaxServing.
    for (const std::uint32_t serving : {0u, kMaxServing + 1}) {
        edited = ready;
        put_word(edited, 3, serving);
        EXPECT_TRUE(refused(edited)) << "serving " << serving;
    }
}

}  // namespace
