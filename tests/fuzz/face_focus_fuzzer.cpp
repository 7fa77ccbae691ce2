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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile file;
    const std::string& path = file.hold(data, size);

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
