/*
 * Walks the protobuf wire format of an ONNX model by hand and copies out the graph's nodes,
 * attributes, initializers and input and output names. Fields steps through one message; nested
 * messages come out of it as byte ranges, each read by a Fields of its own, from the model down to
 * a node's attributes. After each next() the field's value must be read or skipped exactly once,
 * or the next key would be read from the middle of it. Fields of no interest are skipped, and
 * broken lengths or shapes end in malformed().
 */
#include "worker/faces/onnx_graph.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tavro::worker {
namespace {

// Field numbers of the ONNX messages read here (onnx.proto).
constexpr int kModelGraph = 7;
constexpr int kGraphNode = 1, kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12;
constexpr int kNodeInput = 1, kNodeOutput = 2, kNodeOpType = 4, kNodeAttribute = 5;
constexpr int kAttributeName = 1, kAttributeInt = 3, kAttributeString = 4, kAttributeInts = 8;
constexpr int kTensorDims = 1, kTensorDataType = 2, kTensorFloatData = 4, kTensorInt64Data = 7, kTensorName = 8,
              kTensorRawData = 9;
constexpr int kValueInfoName = 1;
constexpr std::int64_t kFloatType = 1, kInt64Type = 7;

// The low three bits of a field's key. Values without a name here can still come out of the cast
// in next(); skip() rejects them, as their length is unknown.
enum class Wire { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

[[noreturn]] void malformed() { throw std::runtime_error("the face model is not a well-formed ONNX file"); }

// One protobuf message's fields in turn.
class Fields {
public:
    explicit Fields(std::span<const unsigned char> bytes) : rest_(bytes) {}

    // The next field's number and wire type; false at the message's end.
    bool next() {
        if (rest_.empty()) return false;
        // A key of 58 is 7 * 8 + 2: field 7, a length-delimited value.
        const std::uint64_t key = varint();
        field_ = static_cast<int>(key >> 3);
        wire_ = static_cast<Wire>(key & 7);
        return true;
    }
    int field() const { return field_; }
    Wire wire() const { return wire_; }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        // Seven bits a byte, lowest first, the top bit saying that more follow: 0x80 0x08 is 0 +
        // (8 << 7) = 1024. Shifts run from 0 to 63, so a number that goes on past ten bytes is
        // malformed.
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty()) malformed();
            const unsigned char byte = rest_[0];
            rest_ = rest_.subspan(1);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        malformed();
    }
    std::span<const unsigned char> bytes() {
        const std::uint64_t length = varint();
        // Checked before first(), whose behaviour is undefined for a length past the span's end.
        // The result is a view into the model's bytes, not a copy.
        if (length > rest_.size()) malformed();
        const auto value = rest_.first(length);
        rest_ = rest_.subspan(length);
        return value;
    }
    std::string text() {
        const auto value = bytes();
        return std::string(reinterpret_cast<const char*>(value.data()), value.size());
    }
    // An int64 or a packed run of them: repeated scalars come either way.
    void int64s(std::vector<std::int64_t>& out) {
        if (wire_ == Wire::Varint) {
            out.push_back(static_cast<std::int64_t>(varint()));
            return;
        }
        // Packed numbers follow one another without keys: a run of the bytes 1, 0x80, 0x01 gives 1
        // and 128.
        Fields packed(bytes());
        while (!packed.rest_.empty()) out.push_back(static_cast<std::int64_t>(packed.varint()));
    }
    void skip() {
        switch (wire_) {
        case Wire::Varint: varint(); break;
        case Wire::Fixed64: advance(8); break;
        case Wire::Bytes: bytes(); break;
        case Wire::Fixed32: advance(4); break;
        default: malformed();
        }
    }

private:
    void advance(std::size_t count) {
        if (count > rest_.size()) malformed();
        rest_ = rest_.subspan(count);
    }

    std::span<const unsigned char> rest_;
    int field_ = 0;
    Wire wire_ = Wire::Varint;
};

template <typename T>
std::vector<T> copied(std::span<const unsigned char> bytes) {
    // A float tensor of 12 bytes gives 3 values, one of 10 is malformed. The copy also spares the
    // source from having to be aligned for T.
    if (bytes.size() % sizeof(T)) malformed();
    std::vector<T> values(bytes.size() / sizeof(T));
    // ONNX's raw data is little-endian, as is this machine. An empty tensor
    // (a Resize's unused region) has no bytes to copy, nor a pointer to them.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

void read_attribute(std::span<const unsigned char> bytes, OnnxNode& node) {
    Fields f(bytes);
    // Protobuf fields may come in any order, so the name is known for certain only after the loop,
    // and values wait here until then.
    std::string name;
    std::vector<std::int64_t> ints;
    std::optional<std::string> text;
    while (f.next()) {
        if (f.field() == kAttributeName && f.wire() == Wire::Bytes) name = f.text();
        else if (f.field() == kAttributeString && f.wire() == Wire::Bytes) text = f.text();
        else if ((f.field() == kAttributeInt || f.field() == kAttributeInts) && f.wire() != Wire::Fixed32 &&
                 f.wire() != Wire::Fixed64)
            f.int64s(ints);
        else f.skip();
    }
    // An attribute of another kind, or an empty list, leaves no entry and so looks absent to the
    // graph builder. An empty string is still stored, which is why `text` is optional.
    if (!ints.empty()) node.ints[name] = std::move(ints);
    if (text) node.strings[name] = std::move(*text);
}

OnnxNode read_node(std::span<const unsigned char> bytes) {
    Fields f(bytes);
    OnnxNode node;
    while (f.next()) {
        // The fields wanted here are all length-delimited. Inputs with empty names are kept, so
        // that later ones hold their positions: a Resize's scales stay at index 2.
        if (f.wire() != Wire::Bytes) f.skip();
        else if (f.field() == kNodeInput) node.inputs.push_back(f.text());
        else if (f.field() == kNodeOutput) node.outputs.push_back(f.text());
        else if (f.field() == kNodeOpType) node.op_type = f.text();
        else if (f.field() == kNodeAttribute) read_attribute(f.bytes(), node);
        else f.skip();
    }
    return node;
}

void read_initializer(std::span<const unsigned char> bytes, OnnxGraph& graph) {
    Fields f(bytes);
    std::string name;
    OnnxTensor tensor;
    std::int64_t type = 0;
    // Views into the model, copied only once the type is known, which may come after the data.
    std::span<const unsigned char> raw, packed_floats;
    while (f.next()) {
        if (f.field() == kTensorDims) f.int64s(tensor.dims);
        else if (f.field() == kTensorDataType && f.wire() == Wire::Varint) type = static_cast<std::int64_t>(f.varint());
        else if (f.field() == kTensorName && f.wire() == Wire::Bytes) name = f.text();
        else if (f.field() == kTensorRawData && f.wire() == Wire::Bytes) raw = f.bytes();
        else if (f.field() == kTensorFloatData && f.wire() == Wire::Bytes) packed_floats = f.bytes();
        else if (f.field() == kTensorInt64Data) f.int64s(tensor.int64s);
        else f.skip();
    }
    // Packed floats have the same four-byte layout as raw data, so one copy serves both. Floats
    // stored one field each are skipped above, and the count below then fails.
    if (type == kFloatType) tensor.floats = copied<float>(raw.empty() ? packed_floats : raw);
    else if (type == kInt64Type && !raw.empty()) tensor.int64s = copied<std::int64_t>(raw);
    // Starts at 1 because a tensor without dims is a scalar of one value; dims of 24, 3, 5, 5 ask
    // for 1800.
    std::int64_t count = 1;
    for (const std::int64_t dim : tensor.dims) {
        if (dim < 0 || dim > (1 << 24)) malformed();
        count *= dim;
    }
    // Types other than float count against int64s, which their raw data does not fill, so such a
    // tensor fails unless a dimension is 0.
    const std::size_t held = type == kFloatType ? tensor.floats.size() : tensor.int64s.size();
    if (static_cast<std::size_t>(count) != held) malformed();
    graph.initializers[name] = std::move(tensor);
}

// Stops at the first name and leaves the rest of the message, such as the value's type, unread.
std::string value_info_name(std::span<const unsigned char> bytes) {
    Fields f(bytes);
    while (f.next()) {
        if (f.field() == kValueInfoName && f.wire() == Wire::Bytes) return f.text();
        f.skip();
    }
    malformed();
}

}  // namespace

OnnxGraph read_onnx_graph(std::span<const unsigned char> model) {
    Fields m(model);
    OnnxGraph graph;
    bool found = false;
    while (m.next()) {
        if (m.field() != kModelGraph || m.wire() != Wire::Bytes) {
            m.skip();
            continue;
        }
        found = true;
        Fields g(m.bytes());
        while (g.next()) {
            if (g.wire() != Wire::Bytes) g.skip();
            else if (g.field() == kGraphNode) graph.nodes.push_back(read_node(g.bytes()));
            else if (g.field() == kGraphInitializer) read_initializer(g.bytes(), graph);
            else if (g.field() == kGraphInput) graph.inputs.push_back(value_info_name(g.bytes()));
            else if (g.field() == kGraphOutput) graph.outputs.push_back(value_info_name(g.bytes()));
            else g.skip();
        }
    }
    // Empty input ends here too, since it yields no fields at all.
    if (!found) malformed();
    return graph;
}

}  // namespace tavro::worker
