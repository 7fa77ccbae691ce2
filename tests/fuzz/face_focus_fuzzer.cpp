// libFuzzer target: arbitrary bytes as an image file through the worker's
// two roles, on the descriptor as the worker gets it; every reply must be one
// that the library accepts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "worker/decode/decoder_libraries.h"
#include "worker/faces/face_detector.h"
#include "worker/decode/image_formats.h"
#include "protocol/worker_messages.h"

namespace {

// One file per fuzzing process, rewritten for every input.
class InputFile {
public:
    InputFile() {
        std::string pattern = "/tmp/tavro-fuzz-XXXXXX";
        fd_ = mkstemp(pattern.data());
        if (fd_ < 0) std::abort();
        path_ = pattern;
    }
    ~InputFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int descriptor() const { return fd_; }
    const std::string& hold(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t written = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (written <= 0) std::abort();
            done += static_cast<size_t>(written);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

InputFile& input_file() {
    static InputFile file;
    return file;
}

// An 8 x 8 grey PNG.
const uint8_t kGreyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0xe1, 0x64, 0xe1, 0x57, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x68, 0x80, 0x02, 0x06, 0xca, 0x18, 0x00, 0x80, 0x84, 0x20,
    0x01, 0x10, 0xe8, 0x6a, 0x17, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

namespace protocol = tavro::protocol;

int descriptor_holding(const uint8_t* data, size_t size) {
    input_file().hold(data, size);
    return input_file().descriptor();
}

// What the worker would send, checked as the library checks it.
void check_reply(const protocol::Reply& reply) {
    if (!protocol::decode_reply(protocol::encode_reply(reply))) std::abort();
}

}  // namespace

// The detector's threads and models are built on first use, which under the
// sanitizers takes longer than the per-input time-out; one call here pays it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!tavro::worker::start_decoding_libraries(*argc > 0 ? (*argv)[0] : "fuzzer")) std::abort();
    const auto detection = tavro::worker::search_faces(descriptor_holding(kGreyPng, sizeof kGreyPng));
    if (!detection.succeeded || !detection.faces.empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int file = descriptor_holding(data, size);
    protocol::Reply reply;
    const std::optional<int> count = tavro::worker::count_images(file);
    if (!count) {
        check_reply(reply);
        return 0;
    }
    reply.status = protocol::ReplyStatus::searched;
    reply.image_count = *count;
    if (*count > 0) {
        reply.detection = tavro::worker::search_faces(file);
        if (!reply.detection.succeeded) reply.status = protocol::ReplyStatus::failed;
        std::erase_if(reply.detection.faces, [](const auto& face) { return !protocol::is_sound_face(face); });
    }
    check_reply(reply);
    return 0;
}
