// The sampler through the desktop portal: the pick runs on a worker of its
// own, which calls the handler once the pick has ended and released all it
// used. The worker owns everything it touches, so releasing the sampler
// neither waits for the user nor pulls anything from under the worker.
#include "host/desktop/sampler.h"
#include "host/portal/portal_color_pick.h"
#include "host/portal/portal_desktop.h"
#include "host/run_catching_all.h"

#include <memory>
#include <thread>
#include <utility>

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

class PortalSampler final : public Sampler {
public:
    void show(SelectionHandler handler) override {
        auto shared_handler = std::make_shared<SelectionHandler>(std::move(handler));
        // Detached: a process that exits while a pick is open must not wait
        // for the user. No thread to be had throws from here with the handler
        // uncalled, and the pick then ends as unavailable.
        std::thread([shared_handler] {
            // Nothing thrown may leave the worker: std::terminate would end
            // the host. A pick that fails is unavailable; a handler that
            // cannot queue the delivery leaves nothing more to do here.
            Selection picked = run_catching_all([] { return portal::pick_color_through_portal(); },
                                                [](const char*) { return Selection::unavailable(); });
            run_catching_all([&] { (*shared_handler)(std::move(picked)); }, [](const char*) {});
        }).detach();
    }
};

}  // namespace

SamplerRef portal::create_sampler() {
    return std::make_shared<PortalSampler>();
}

}  // namespace tavro::host
