// The sampler tavro_sample_color is given: it chooses the desktop backend on
// a worker of its own, then shows that backend's sampler there. The choice
// probes the X server and the bus, each under a deadline of seconds, which
// the host's main thread must never wait out.
#include "host/desktop/choosing_sampler.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "host/desktop/desktop_backend.h"
#include "host/desktop/sampler.h"
#include "host/run_catching_all.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

// Lets the handler through once, whichever path ends the pick.
class OnceHandler {
public:
    explicit OnceHandler(SelectionHandler handler) : handler_(std::move(handler)) {}
    void operator()(Selection selection) {
        if (!called_.exchange(true)) handler_(std::move(selection));
    }

private:
    SelectionHandler handler_;
    std::atomic<bool> called_{false};
};

void choose_and_show(const std::shared_ptr<OnceHandler>& handler) {
    // Nothing thrown may leave the worker: std::terminate would end the host.
    // A show that fails before it kept the handler ends the pick here.
    run_catching_all(
        [&] {
            const SamplerRef sampler = desktop_backend().create_sampler();
            sampler->show([handler](Selection selection) { (*handler)(std::move(selection)); });
        },
        [&](const char*) { run_catching_all([&] { (*handler)(Selection::unavailable()); }, [](const char*) {}); });
}

class ChoosingSampler final : public Sampler {
public:
    // Throws, with the handler uncalled, when no worker can be had.
    void show(SelectionHandler handler) override {
        auto once = std::make_shared<OnceHandler>(std::move(handler));
        // Detached: the worker owns what it uses, and a process that exits
        // while it probes must not wait for it.
        std::thread([once] { choose_and_show(once); }).detach();
    }
};

}  // namespace

SamplerRef make_choosing_sampler() {
    return std::make_shared<ChoosingSampler>();
}

}  // namespace tavro::host
