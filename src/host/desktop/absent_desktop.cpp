// The backend for a process with no desktop to pick on: the pick ends at once
// as unavailable, and there are no windows or screens.
#include "host/desktop/desktop_backend.h"
#include "host/desktop/sampler.h"

#include "host/backend_namespace.h"

namespace tavro::host {
namespace {

class AbsentSampler final : public Sampler {
public:
    void show(SelectionHandler handler) override { handler(Selection::unavailable()); }
};

}  // namespace

const DesktopBackend& absent_desktop_backend() {
    static const DesktopBackend backend{
        [] { return SamplerRef(std::make_shared<AbsentSampler>()); },
        [] { return DesktopPoint{}; },
        [] { return std::vector<WindowRef>{}; },
        [] { return std::vector<DesktopRect>{}; },
        [](std::uint32_t, std::uint32_t) { return std::unique_ptr<WindowList>(); },
        [] { return std::int32_t{0}; },
    };
    return backend;
}

}  // namespace tavro::host
