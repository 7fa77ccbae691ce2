// The sampler through the desktop portal: the pick runs on a worker of its
// own, which calls the handler once the pick has ended and released all it
// used. The worker owns everything it touches, so releasing the sampler
// neither waits for the user nor pulls anything from under the worker.
#include "platform/linux/desktop/sampler.h"
#include "platform/linux/portal/portal_color_pick.h"
#include "platform/linux/portal/portal_desktop.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace tavro::platform {
namespace {

class PortalSampler final : public Sampler {
public:
    void show(SelectionHandler handler) override {
        auto shared_handler = std::make_shared<SelectionHandler>(std::move(handler));
        try {
            // Detached: a process that exits while a pick is open must not wait for the user.
            std::thread([shared_handler] { (*shared_handler)(portal::pick_color_through_portal()); }).detach();
        } catch (const std::system_error&) {
            (*shared_handler)(nullptr);
        }
    }
};

}  // namespace

SamplerRef portal::create_sampler() {
    return std::make_shared<PortalSampler>();
}

}  // namespace tavro::platform
