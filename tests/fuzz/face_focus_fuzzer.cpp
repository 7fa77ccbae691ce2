// libFuzzer target: arbitrary bytes as an image file through the worker's
// decoders and face search, run in the fuzzer's own process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/decoder_libraries.h"
#include "platform/linux/face_search/face_detector.h"
#include "platform/linux/image_formats.h"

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

// What the worker does for one file: the image count, then the faces.
// Aborts when a result breaks what the worker's reply promises.
void read_as_the_worker_does(const uint8_t* data, size_t size) {
    InputFile& file = input_file();
    file.hold(data, size);
    const std::optional<int> count = tavro::platform::linux_backend::count_images(file.descriptor());
    if (count && *count < 0) std::abort();
    if (!count || *count == 0) return;
    const tavro::platform::FaceDetection detection = tavro::platform::linux_backend::detect_faces(file.descriptor());
    if (!detection.succeeded) return;
    for (const auto& face : detection.faces) {
        if (!(face.x >= 0 && face.y >= 0 && face.width >= 0 && face.height >= 0)) std::abort();
        if (!(face.x + face.width <= 1 + 1e-9 && face.y + face.height <= 1 + 1e-9)) std::abort();
    }
}

}  // namespace

// The detector's threads and models are built on first use, which under the
// sanitizers takes longer than the per-input time-out; one file here pays it.
extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    if (!tavro::platform::linux_backend::start_decoding_libraries((*argv)[0])) std::abort();
    read_as_the_worker_does(kGreyPng, sizeof kGreyPng);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_as_the_worker_does(data, size);
    return 0;
}
