#include "worker_start_up.h"

#include <xnnpack.h>

#include "worker/decode/decoder_libraries.h"
#include "worker/decode/decoders_loaded_ahead.h"
#include "worker/faces/detection_threads.h"
#include "worker/sandbox/capabilities.h"
#include "worker/sandbox/enter_sandbox.h"
#include "worker/sandbox_limits.h"

namespace tavro::worker {

StartUp start_up(int control, const char* program) {
    StartUp result;
    const IsolatedProcess isolated = isolate_process(control);
    bool decoding = false;
    run_without_capabilities([&] {
        decoding = start_decoding_libraries(program);
        if (!decoding) return;
        // XNNPACK reads the processor's topology from /sys once, on its
        // first start; the networks are built later, inside the sandbox.
        xnn_initialize(nullptr);
        load_decoders_ahead();
    });
    if (!decoding) {
        result.failure = StartUpFailure::decoding_libraries;
        return result;
    }
    result.layers = enter_sandbox(kSandboxLimits, isolated);
    try {
        DetectionThreads::shared();
    } catch (...) {
        result.failure = StartUpFailure::detector;
    }
    return result;
}

}  // namespace tavro::worker
