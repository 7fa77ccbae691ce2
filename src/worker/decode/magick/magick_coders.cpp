#include "worker/decode/magick/magick_coders.h"

#include <magick/MagickCore.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tavro::worker {
namespace {

constexpr std::string_view kListedCoders[] = {"PSD", "TGA", "BMP"};

bool listed(std::string_view format) {
    for (std::string_view coder : kListedCoders) {
        if (format == coder) return true;
    }
    return false;
}

struct ExceptionDestroy {
    void operator()(ExceptionInfo* exception) const { DestroyExceptionInfo(exception); }
};

}  // namespace

void restrict_imagemagick_coders(const char* program) {
    MagickCoreGenesis(program, MagickFalse);
    const std::unique_ptr<ExceptionInfo, ExceptionDestroy> exception(AcquireExceptionInfo());
    // The format table must exist before a module can register into it.
    GetMagickInfo(nullptr, exception.get());
    for (std::string_view coder : kListedCoders) OpenModule(coder.data(), exception.get());
    setenv("MAGICK_CODER_MODULE_PATH", "/nonexistent/tavro-vision", 1);
    size_t count = 0;
    char** formats = GetMagickList("*", &count, exception.get());
    for (size_t i = 0; formats != nullptr && i < count; ++i) {
        if (!listed(formats[i])) UnregisterMagickInfo(formats[i]);
        RelinquishMagickMemory(formats[i]);
    }
    RelinquishMagickMemory(formats);
    // One thread per decode: the detector spreads its work over its own.
    SetMagickResourceLimit(ThreadResource, 1);
}

}  // namespace tavro::worker
