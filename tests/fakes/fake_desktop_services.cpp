/*
 * Plays the desktop from one mutex-guarded state that the tests script and the platform functions
 * read and record into. The platform operations log their name first, may then run a scripted
 * thrower, and only afterwards do their work. capture_desktop copies the scripted state into a
 * snapshot, and the cursor, window and screen queries answer from that snapshot, so scripting done
 * later does not reach one already taken. The mutex is not recursive, so logging has to come
 * before an operation takes it.
 */
#include "fake_desktop_services.h"
#include "fake_window_list.h"

#include <mutex>
#include <utility>

namespace tavro::fakes {
namespace {

// The sampler's handler may run on a thread of the test's making, so the
// desktop state is guarded.
struct Desktop {
    std::mutex mutex;
    DesktopPoint cursor;
    std::vector<WindowRef> windows;
    std::vector<DesktopRect> screens;
    int samplers_created = 0;
    int shows = 0;
    int last_shown_sampler = 0;
    SelectionHandler last_handler;
    std::vector<std::string> calls;
    std::string throwing_operation;
    std::function<void()> thrower;
};

Desktop& desktop() {
    // Built on first use, so a call from another file's static initialiser finds it ready.
    static Desktop instance;
    return instance;
}

// Takes the mutex itself, so a caller already holding it would deadlock.
void record_call(const char* operation) {
    std::lock_guard lock(desktop().mutex);
    desktop().calls.emplace_back(operation);
}

// Records the call, then throws when the test scripted this operation to.
void log_call(const char* operation) {
    record_call(operation);
    // Copied under the lock and run after it, so a thrower may itself call these fakes, which lock
    // the same mutex.
    std::function<void()> thrower;
    {
        std::lock_guard lock(desktop().mutex);
        if (desktop().throwing_operation == operation) thrower = desktop().thrower;
    }
    // If the thrower returns without throwing, the operation goes on as usual.
    if (thrower) thrower();
}

// The result carries no forms of its own, so converting it again gives null, as does a form that
// was not scripted.
ColorRef color_from_form(const std::optional<platform::FakeColorForm>& form) {
    if (!form) return nullptr;
    platform::Color converted;
    converted.space = form->space;
    converted.components = form->components;
    return make_color(std::move(converted));
}

}  // namespace

ColorSpaceRef make_color_space(int model, std::optional<std::string> name) {
    return std::make_shared<const platform::ColorSpace>(platform::ColorSpace{model, std::move(name)});
}

ColorRef make_color(platform::Color color) {
    return std::make_shared<const platform::Color>(std::move(color));
}

WindowRef make_window(platform::Window window) {
    return std::make_shared<const platform::Window>(std::move(window));
}

void reset_desktop() {
    Desktop& state = desktop();
    SelectionHandler dropped;  // destroyed outside the lock: it may own test objects
    std::lock_guard lock(state.mutex);
    state.cursor = {};
    state.windows.clear();
    state.screens.clear();
    state.samplers_created = 0;
    state.shows = 0;
    state.last_shown_sampler = 0;
    dropped = std::exchange(state.last_handler, nullptr);
    state.calls.clear();
    state.throwing_operation.clear();
    state.thrower = nullptr;
}

// There is one slot: a second call replaces the operation and thrower of the first, and a null
// thrower switches it off.
void make_operation_throw(std::string operation, std::function<void()> thrower) {
    std::lock_guard lock(desktop().mutex);
    desktop().throwing_operation = std::move(operation);
    desktop().thrower = std::move(thrower);
}

void set_cursor_position(DesktopPoint point) {
    std::lock_guard lock(desktop().mutex);
    desktop().cursor = point;
}

void set_application_windows(std::vector<WindowRef> windows) {
    std::lock_guard lock(desktop().mutex);
    desktop().windows = std::move(windows);
}

void set_screen_frames(std::vector<DesktopRect> frames) {
    std::lock_guard lock(desktop().mutex);
    desktop().screens = std::move(frames);
}

int created_sampler_count() {
    std::lock_guard lock(desktop().mutex);
    return desktop().samplers_created;
}

int show_sampler_count() {
    std::lock_guard lock(desktop().mutex);
    return desktop().shows;
}

int last_shown_sampler_number() {
    std::lock_guard lock(desktop().mutex);
    return desktop().last_shown_sampler;
}

// Returns a copy, so the test calls the handler after the lock is gone and the handler may use the
// desktop again.
SelectionHandler last_shown_handler() {
    std::lock_guard lock(desktop().mutex);
    return desktop().last_handler;
}

std::vector<std::string> call_log() {
    std::lock_guard lock(desktop().mutex);
    return desktop().calls;
}

}  // namespace tavro::fakes

namespace tavro::platform {

using fakes::desktop;
using fakes::log_call;

Sampler::~Sampler() {
    // Goes through record_call rather than log_call, so a thrower scripted for this name does not
    // run: an exception leaving a destructor would end the program.
    fakes::record_call("release_sampler");
}

SamplerRef create_sampler() {
    log_call("create_sampler");
    std::lock_guard lock(desktop().mutex);
    auto sampler = std::make_shared<Sampler>();
    // The first sampler after a reset gets 1, the next 2. A throw from log_call above leaves the
    // count unchanged.
    sampler->number = ++desktop().samplers_created;
    return sampler;
}

void show_sampler(Sampler& sampler, SelectionHandler handler) {
    log_call("show_sampler");
    // The replaced handler may hold the last reference to a sampler, whose destructor locks this
    // mutex; being declared before the lock, it is destroyed after the unlock.
    SelectionHandler replaced;  // destroyed outside the lock
    std::lock_guard lock(desktop().mutex);
    ++desktop().shows;
    desktop().last_shown_sampler = sampler.number;
    replaced = std::exchange(desktop().last_handler, std::move(handler));
}

DesktopSnapshotRef capture_desktop() {
    log_call("capture_desktop");
    DesktopSnapshot captured;
    {
        std::lock_guard lock(desktop().mutex);
        captured.cursor = desktop().cursor;
        captured.windows = desktop().windows;
        captured.screens = desktop().screens;
    }
    // These calls lock the window list's own mutex after the desktop's is released, so the two are
    // not held together. A list scripted as absent stays nullopt in the snapshot, and
    // copy_window_list then gives null.
    captured.window_list = fakes::scripted_window_list();
    captured.own_pid = fakes::scripted_own_process_id();
    return std::make_shared<const DesktopSnapshot>(std::move(captured));
}

DesktopPoint cursor_position(const DesktopSnapshot& captured) {
    log_call("cursor_position");
    return captured.cursor;
}

ColorRef color_in_srgb(const Color& color) {
    log_call("color_in_srgb");
    return fakes::color_from_form(color.srgb_form);
}

ColorRef color_in_component_form(const Color& color) {
    log_call("color_in_component_form");
    return fakes::color_from_form(color.component_form);
}

ColorSpaceRef color_space_of(const Color& color) {
    log_call("color_space_of");
    return color.space;
}

int color_space_model(const ColorSpace& space) {
    log_call("color_space_model");
    return space.model;
}

std::optional<std::string> color_space_name(const ColorSpace& space) {
    log_call("color_space_name");
    return space.name;
}

RgbComponents color_components(const Color& color) {
    log_call("color_components");
    return color.components;
}

std::vector<WindowRef> application_windows(const DesktopSnapshot& captured) {
    log_call("application_windows");
    return captured.windows;
}

bool window_is_visible(const Window& window) {
    log_call("window_is_visible");
    return window.visible;
}

bool window_is_miniaturized(const Window& window) {
    log_call("window_is_miniaturized");
    return window.miniaturized;
}

double window_alpha(const Window& window) {
    log_call("window_alpha");
    return window.alpha;
}

DesktopRect window_frame(const Window& window) {
    log_call("window_frame");
    return window.frame;
}

std::string window_class_name(const Window& window) {
    log_call("window_class_name");
    return window.class_name;
}

std::vector<DesktopRect> screen_frames(const DesktopSnapshot& captured) {
    log_call("screen_frames");
    return captured.screens;
}

std::uint32_t window_number(const Window& window) {
    log_call("window_number");
    return window.number;
}

}  // namespace tavro::platform
