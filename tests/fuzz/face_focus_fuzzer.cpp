// libFuzzer target: arbitrary bytes as an image file through tavro_face_focus.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavro_vision.h"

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

}  // namespace

// The detector's threads and models are built on first use, which under the
// sanitizers takes longer than the per-input time-out; one call here pays it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    double x = 0;
    double y = 0;
    if (tavro_face_focus(input_file().hold(kGreyPng, sizeof kGreyPng).c_str(), &x, &y) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_file().hold(data, size);

    const double untouched = -7.0;
    double x = untouched;
    double y = untouched;
    const int32_t result = tavro_face_focus(path.c_str(), &x, &y);

    // The result codes and what each promises about the outputs.
    if (result < -2) std::abort();
    if (result <= 0 && (x != untouched || y != untouched)) std::abort();
    if (result > 0 && !(x >= 0 && x <= 1 && y >= 0 && y <= 1)) std::abort();
    return 0;
}
