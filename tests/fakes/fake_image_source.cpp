/*
 * Logs the opening, counting and release of image sources into one shared event list, and lets a
 * test choose what opening gives.
 */
#include "fake_image_source.h"

#include "host/platform/image_source.h"

namespace tavro::fake {

ImageSourceScript image_source_script;
std::vector<std::string> face_focus_events;

void reset_image_source() {
    image_source_script = {};
    face_focus_events.clear();
}

namespace {

class FakeImageSource final : public platform::ImageSource {
public:
    explicit FakeImageSource(int count) : count_(count) {}
    // A source destroyed after a reset adds its event to the cleared list.
    ~FakeImageSource() override { face_focus_events.push_back("release source"); }
    int image_count() const override {
        face_focus_events.push_back("count");
        return count_;
    }

private:
    int count_;
};

}  // namespace
}  // namespace tavro::fake

namespace tavro::platform {

std::unique_ptr<ImageSource> open_image_source(const std::filesystem::path& path) {
    fake::face_focus_events.push_back("open " + path.string());
    // The open is already logged, so a failed one also shows in the events; a thrower that returns
    // lets the scripted count decide.
    if (fake::image_source_script.thrower) fake::image_source_script.thrower();
    if (!fake::image_source_script.image_count) return nullptr;
    return std::make_unique<fake::FakeImageSource>(*fake::image_source_script.image_count);
}

}  // namespace tavro::platform
