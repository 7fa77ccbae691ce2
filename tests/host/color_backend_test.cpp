/*
 * Checks how a pixel's colour, with or without an ICC profile, turns into native components,
 * unbounded sRGB values and a colour space name. The first tests build colour objects straight
 * from components and profile bytes and need no display. The later ones start a private Xvfb
 * server, paint windows and set profile properties over one X connection, then read the pixels
 * back over a second one. Successful reads go through read(), whose SampledColor the expect_
 * helpers compare. In the X tests start() comes first, because the window and property helpers use
 * the connection it opens.
 */
#include <gtest/gtest.h>

#include "host/color_sampler/read_sampled_color.h"
#include "host/lcms/lcms_color.h"
#include "host/x11/root_pixel_color.h"
#include "host/x11/x11_display_profile.h"
#include "host/x11/x11_connection.h"
#include "test_profiles.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

namespace tavro {
namespace {

using platform::RgbComponents;
using host::make_display_color;
using host::read_root_pixel_color;
using testing::kP3Primaries;
using testing::Rgb;

// Absolute tolerance for converted sRGB values. Native values get no such allowance: expect_native
// accepts differences of a few units in the last place.
constexpr double kConversionTolerance = 1e-3;

// Sanitizers are known at compile time, valgrind at run time only, because the same binary can run
// with or without it.
bool address_space_limit_holds() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return RUNNING_ON_VALGRIND == 0;
#endif
}

// The address space this process maps now, from /proc/self/statm.
std::size_t address_space_in_use() {
    // The first field of statm is the total mapped size in pages, so 2560 pages of 4096 bytes give
    // 10485760. If nothing can be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A function that returns a value cannot use the ASSERT macros, so a missing colour or a failed
// read is recorded as a failure and a default SampledColor goes back. The caller's comparisons
// then still run, on those default values.
SampledColor read(const platform::ColorRef& color) {
    EXPECT_TRUE(color);
    if (!color) return {};
    const std::optional<SampledColor> sampled = read_sampled_color(*color);
    EXPECT_TRUE(sampled.has_value());
    return sampled.value_or(SampledColor{});
}

// The native components have to come through the colour object unchanged, so this allows for
// rounding of the last bits and nothing more.
void expect_native(const SampledColor& sampled, const Rgb& expected) {
    EXPECT_DOUBLE_EQ(sampled.native_red, expected[0]);
    EXPECT_DOUBLE_EQ(sampled.native_green, expected[1]);
    EXPECT_DOUBLE_EQ(sampled.native_blue, expected[2]);
}

// The expected values may lie below 0 or above 1, as the conversion is not clamped to the sRGB
// range.
void expect_srgb_near(const SampledColor& sampled, const Rgb& expected) {
    EXPECT_NEAR(sampled.srgb_red, expected[0], kConversionTolerance);
    EXPECT_NEAR(sampled.srgb_green, expected[1], kConversionTolerance);
    EXPECT_NEAR(sampled.srgb_blue, expected[2], kConversionTolerance);
}

// The ICC colour objects alone, without a display.

TEST(LcmsColor, P3PixelsConvertUnboundedToSrgb) {
    const auto p3 = testing::rgb_profile(kP3Primaries, L"Test P3");
    // The three pure primaries lie outside sRGB, so a conversion that clamped its result would
    // fail on them. The mixed pixel and white cover ordinary values.
    for (const Rgb& pixel : {Rgb{1, 0, 0}, Rgb{0, 1, 0}, Rgb{0, 0, 1}, Rgb{0.25, 0.5, 0.75}, Rgb{1, 1, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(pixel));
        const SampledColor sampled = read(make_display_color({pixel[0], pixel[1], pixel[2]}, p3));
        expect_native(sampled, pixel);
        expect_srgb_near(sampled, testing::to_srgb(kP3Primaries, pixel));
        EXPECT_EQ(sampled.color_space_name, "Test P3");
    }
}

// A gray profile has no red, green and blue of its own to report, so the native fields carry the
// sRGB result and the name is that of the built-in sRGB profile.
TEST(LcmsColor, GrayDisplayReadsLumaAndFallsBackToSrgb) {
    const SampledColor sampled = read(make_display_color({0.2, 0.6, 0.9}, testing::gray_profile(L"Test Gray")));
    // The pixel is reduced to one gray value first: 0.04252 + 0.42912 + 0.06498 = 0.53662,
    // expected in all three channels.
    const double luma = 0.2126 * 0.2 + 0.7152 * 0.6 + 0.0722 * 0.9;
    expect_srgb_near(sampled, {luma, luma, luma});
    // Compared without tolerance: the native fields must hold the very same numbers as the sRGB
    // ones, not a second conversion of them.
    EXPECT_EQ(sampled.native_red, sampled.srgb_red);
    EXPECT_EQ(sampled.native_green, sampled.srgb_green);
    EXPECT_EQ(sampled.native_blue, sampled.srgb_blue);
    EXPECT_EQ(sampled.color_space_name, testing::builtin_srgb_description());
}

TEST(LcmsColor, ModelsOfProfiles) {
    struct Case {
        const char* label;
        // No value means that there is no profile, which selects built-in sRGB. A vector, even an
        // empty one, is a profile that was found and has to be parsed.
        std::optional<std::vector<unsigned char>> profile;
        int model;
    };
    const Case cases[] = {
        {"builtin sRGB", std::nullopt, platform::kColorSpaceModelRgb},
        {"P3", testing::rgb_profile(kP3Primaries, L"Test P3"), platform::kColorSpaceModelRgb},
        {"gray", testing::gray_profile(L"Gray"), host::kColorSpaceModelGray},
        {"Lab", testing::lab_profile(), host::kColorSpaceModelLab},
        {"garbage", std::vector<unsigned char>(300, 0x5a), host::kColorSpaceModelUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const platform::ColorRef color = make_display_color({0.5, 0.5, 0.5}, c.profile);
        const platform::ColorRef component_form = platform::color_in_component_form(*color);
        // This must hold for the garbage bytes too: a broken profile still gives a colour with a
        // component form, and shows up as an unknown model.
        ASSERT_TRUE(component_form);
        EXPECT_EQ(platform::color_space_model(*platform::color_space_of(*component_form)), c.model);
    }
}

// The Lab profile is well formed and has a known model, yet it must fail here like garbage and
// empty bytes do. In all three cases make_display_color still gives an object, and the failure
// appears on conversion.
TEST(LcmsColor, UnconvertibleProfilesAreUnreadable) {
    for (const auto& profile : {std::vector<unsigned char>(300, 0x5a), std::vector<unsigned char>{},
                                testing::lab_profile()}) {
        const platform::ColorRef color = make_display_color({1, 0, 0}, profile);
        EXPECT_FALSE(platform::color_in_srgb(*color));
        EXPECT_FALSE(read_sampled_color(*color).has_value());
    }
}

TEST(LcmsColor, DescriptionsBecomeNames) {
    struct Case {
        const char* label;
        testing::Description description;
        std::string name;
    };
    // A missing description gives "?", while one that is present but empty stays empty. Non-ASCII
    // text comes out as UTF-8, so U+00C9 becomes the bytes c3 89. That literal is split after \x89
    // because the "c" of "cran" would otherwise be read as one more hex digit.
    const Case cases[] = {
        {"plain", L"Test P3", "Test P3"},
        {"no description tag", std::nullopt, "?"},
        {"empty description", L"", ""},
        {"non-ASCII", L"\u00c9cran \u65e5\u672c", "\xc3\x89" "cran \xe6\x97\xa5\xe6\x9c\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SampledColor sampled =
            read(make_display_color({1, 0, 0}, testing::rgb_profile(kP3Primaries, c.description)));
        EXPECT_EQ(sampled.color_space_name, c.name);
    }
}

// Compiles a locale from the system's locale sources into a directory of
// its own, so that the test needs no locale installed system-wide.
class MessageLocale {
public:
    explicit MessageLocale(const std::string& name) {
        // The source locale is named without its charset: "de_CH.UTF-8" is compiled from "de_CH".
        // The output directory keeps the full name, under which setlocale looks it up.
        const std::string base = name.substr(0, name.find('.'));
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        directory_ = std::filesystem::temp_directory_path() / ("tavro-locales-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
        const std::string command = "localedef -i " + base + " -f UTF-8 " + (directory_ / name).string() +
                                    " >/dev/null 2>&1";
        // Returning here leaves active_ false, so the caller can report the failure and the
        // destructor leaves the locale alone.
        if (std::system(command.c_str()) != 0) return;
        // Has to be set before the setlocale call below, which searches this directory for the
        // compiled locale.
        setenv("LOCPATH", directory_.c_str(), 1);
        // Copied into a string, because a later setlocale call may overwrite the storage that the
        // returned pointer refers to.
        previous_ = std::setlocale(LC_MESSAGES, nullptr);
        active_ = std::setlocale(LC_MESSAGES, name.c_str()) != nullptr;
    }
    ~MessageLocale() {
        // The old locale is put back while the directory still exists; the directory goes last.
        if (active_) std::setlocale(LC_MESSAGES, previous_.c_str());
        unsetenv("LOCPATH");
        std::filesystem::remove_all(directory_);
    }
    bool active() const { return active_; }

private:
    std::filesystem::path directory_;
    std::string previous_;
    bool active_ = false;
};

// One colour object is read under every locale, so the name has to be looked up at the time of the
// read and not fixed when the colour is made. With no locale set, the en_US entry is expected
// although the French one comes first.
TEST(LcmsColor, NameFollowsTheMessageLocale) {
    const auto profile = testing::rgb_profile(
        kP3Primaries, {{"fr", "FR", L"P3 d'essai"}, {"en", "US", L"Test P3"}, {"de", "DE", L"Test-P3"}});
    const platform::ColorRef color = make_display_color({1, 0, 0}, profile);
    struct Case {
        const char* locale;
        const char* name;
    };
    // de_CH has no entry of its own: the German one serves.
    for (const Case& c : {Case{nullptr, "Test P3"}, Case{"de_CH.UTF-8", "Test-P3"}, Case{"fr_FR.UTF-8", "P3 d'essai"}}) {
        SCOPED_TRACE(c.locale ? c.locale : "C");
        // Declared inside the loop, so that each locale is undone before the next case starts.
        std::optional<MessageLocale> locale;
        if (c.locale) {
            locale.emplace(c.locale);
            ASSERT_TRUE(locale->active()) << "localedef could not build " << c.locale;
        }
        EXPECT_EQ(read(color).color_space_name, c.name);
    }
}

// Pixels and profiles read off a private X server's root window.

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Holds two connections to one server: host_ paints and sets properties, backend_ is what the code
// under test reads through.
class RootPixelTest : public ::testing::Test {
protected:
    // An ASSERT that fails in here leaves only this function, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start(const std::string& screen) {
        server_ = std::make_unique<testing::XvfbServer>(screen);
        ASSERT_TRUE(server_->running()) << "Xvfb " << screen;
        host_.reset(XOpenDisplay(server_->display_name().c_str()));
        ASSERT_TRUE(host_);
        backend_ = host::X11Connection::open();
        ASSERT_TRUE(backend_);
    }

    Display* host() { return host_.get(); }
    host::X11Connection& backend() { return *backend_; }

    // The root visual's pixel for channel values of `bits` bits each.
    unsigned long pixel_of(unsigned red, unsigned green, unsigned blue) {
        const Visual* visual = DefaultVisual(host(), DefaultScreen(host()));
        // Shifts the value up to the lowest set bit of its mask and cuts off what does not fit.
        // With masks 0xff0000, 0xff00 and 0xff, the channels 64, 128 and 192 give 0x4080c0.
        const auto place = [](unsigned value, unsigned long mask) {
            return (static_cast<unsigned long>(value) << std::countr_zero(mask)) & mask;
        };
        return place(red, visual->red_mask) | place(green, visual->green_mask) | place(blue, visual->blue_mask);
    }

    // Maps an override-redirect window filled with `pixel` and waits until
    // it is exposed and the root reads back that pixel.
    void show_window(int x, int y, unsigned long pixel) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = pixel;
        const ::Window window = XCreateWindow(host(), DefaultRootWindow(host()), x, y, 64, 64, 0, CopyFromParent,
                                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                              &attributes);
        // Events are selected before the window is mapped; otherwise its Expose could pass unseen
        // and the loop below would wait for ever.
        XSelectInput(host(), window, ExposureMask | StructureNotifyMask);
        XMapWindow(host(), window);
        XEvent event;
        do {
            XWindowEvent(host(), window, ExposureMask | StructureNotifyMask, &event);
        } while (event.type != Expose);
        // Expose alone does not prove that the root reads back the colour, so a pixel 8 in from
        // the window's corner is fetched up to 100 times. Each fetch is a round trip to the
        // server.
        bool painted = false;
        for (int attempt = 0; attempt < 100 && !painted; ++attempt) {
            XImage* image = XGetImage(host(), DefaultRootWindow(host()), x + 8, y + 8, 1, 1, AllPlanes, ZPixmap);
            ASSERT_NE(image, nullptr);
            painted = XGetPixel(image, 0, 0) == pixel;
            XDestroyImage(image);
        }
        ASSERT_TRUE(painted);
    }

    void set_root_property(const char* name, Atom type, const std::vector<unsigned char>& bytes) {
        XChangeProperty(host(), DefaultRootWindow(host()), XInternAtom(host(), name, False), type, 8,
                        PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
        // The code under test reads over another connection, and the server keeps no order between
        // connections. The round trip makes sure that the property is in place first.
        XSync(host(), False);
    }

    // A CARDINAL property of `size` bytes, sent in the largest pieces a
    // request can hold: the server copies the whole property on each append.
    void set_large_root_property(const char* name, std::size_t size) {
        // The limit is counted in units of four bytes, hence the factor. The 64 bytes taken off
        // each piece leave room for the request's own fields.
        const auto request_bytes = static_cast<std::size_t>(XExtendedMaxRequestSize(host())) * 4;
        const std::vector<unsigned char> piece(request_bytes - 64, 0x5a);
        const Atom atom = XInternAtom(host(), name, False);
        // Replacing with zero elements drops any earlier value and leaves an empty property. For a
        // size of 0 that is the whole result: a property that exists but holds nothing.
        XChangeProperty(host(), DefaultRootWindow(host()), atom, XA_CARDINAL, 8, PropModeReplace, piece.data(), 0);
        for (std::size_t sent = 0; sent < size;) {
            const std::size_t count = std::min(piece.size(), size - sent);
            XChangeProperty(host(), DefaultRootWindow(host()), atom, XA_CARDINAL, 8, PropModeAppend, piece.data(),
                            static_cast<int>(count));
            sent += count;
        }
        XSync(host(), False);
    }

    // Members are destroyed in reverse order, so both connections close before the server stops.
    std::unique_ptr<testing::XvfbServer> server_;
    std::unique_ptr<Display, DisplayCloser> host_;
    host::X11ConnectionPtr backend_;
};

TEST_F(RootPixelTest, DisplayProfileGivesNativeValuesSrgbAndName) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x24"));
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, pixel_of(255, 0, 0)));
    ASSERT_NO_FATAL_FAILURE(show_window(100, 0, pixel_of(64, 128, 192)));
    set_root_property("_ICC_PROFILE", XA_CARDINAL, testing::rgb_profile(kP3Primaries, L"Test P3"));

    const SampledColor red = read(read_root_pixel_color(backend(), 10, 10));
    expect_native(red, {1, 0, 0});
    expect_srgb_near(red, testing::to_srgb(kP3Primaries, {1, 0, 0}));
    // Literal numbers as well, so that the check does not rest on testing::to_srgb alone. A
    // clamped result would be 1, 0, 0.
    expect_srgb_near(red, {1.093, -0.543, -0.254});
    EXPECT_EQ(red.color_space_name, "Test P3");

    const Rgb mixed{64 / 255.0, 128 / 255.0, 192 / 255.0};
    const SampledColor sampled = read(read_root_pixel_color(backend(), 110, 10));
    expect_native(sampled, mixed);
    expect_srgb_near(sampled, testing::to_srgb(kP3Primaries, mixed));
}

// Without a profile the pixel is taken as sRGB already, so sRGB and native values must be
// identical, not merely close.
TEST_F(RootPixelTest, WithoutProfileNativeIsSrgb) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x24"));
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, pixel_of(64, 128, 192)));
    // A profile property of the wrong type is no profile.
    for (const bool with_string_property : {false, true}) {
        SCOPED_TRACE(with_string_property ? "STRING property" : "no property");
        if (with_string_property) {
            // The bytes are a valid P3 profile. If the property's type were ignored, the name
            // would become "Test P3" and the sRGB values would move away from the native ones.
            set_root_property("_ICC_PROFILE", XA_STRING, testing::rgb_profile(kP3Primaries, L"Test P3"));
        }
        const SampledColor sampled = read(read_root_pixel_color(backend(), 10, 10));
        expect_native(sampled, {64 / 255.0, 128 / 255.0, 192 / 255.0});
        EXPECT_EQ(sampled.srgb_red, sampled.native_red);
        EXPECT_EQ(sampled.srgb_green, sampled.native_green);
        EXPECT_EQ(sampled.srgb_blue, sampled.native_blue);
        EXPECT_EQ(sampled.color_space_name, testing::builtin_srgb_description());
    }
}

TEST_F(RootPixelTest, BrokenProfileIsUnreadable) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x24"));
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, pixel_of(255, 0, 0)));
    set_root_property("_ICC_PROFILE", XA_CARDINAL, std::vector<unsigned char>(517, 0xa5));
    const platform::ColorRef color = read_root_pixel_color(backend(), 10, 10);
    // The pixel itself was read, so there is a colour; the broken profile shows only when that
    // colour is converted.
    ASSERT_TRUE(color);
    EXPECT_FALSE(read_sampled_color(*color).has_value());
}

TEST_F(RootPixelTest, LargeProfileIsReadWhole) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x24"));
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, pixel_of(255, 0, 0)));
    // A description long enough that the profile spans several property
    // reads (1 MiB each), and without repeats, so that a misjoined read shows.
    std::wstring description = L"Long P3";
    // The numbers and spaces come to 588890 characters. With the 7 of the prefix that makes
    // 1177794 bytes in UTF-16, more than the 1048576 of a single read.
    for (int i = 0; i < 100000; ++i) description += L' ' + std::to_wstring(i);
    set_root_property("_ICC_PROFILE", XA_CARDINAL, testing::rgb_profile(kP3Primaries, description));
    const SampledColor red = read(read_root_pixel_color(backend(), 10, 10));
    // Narrowing character by character works because the description is plain ASCII.
    EXPECT_EQ(red.color_space_name, std::string(description.begin(), description.end()));
    expect_srgb_near(red, testing::to_srgb(kP3Primaries, {1, 0, 0}));
}

// Another client can set any profile property; the pick reads no more than a
// real profile needs. An empty one, and one past the bound, are broken
// profiles: the pixel is unreadable.
TEST_F(RootPixelTest, ProfilesEmptyOrPastTheBoundAreUnreadable) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x24"));
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, pixel_of(255, 0, 0)));
    // An empty property, the smallest size over the bound, and 256 MiB, which the memory limit
    // below cannot accommodate.
    for (const std::size_t size : {std::size_t{0}, host::kMaxProfileBytes + 1,
                                   std::size_t{256} << 20}) {
        SCOPED_TRACE(size);
        set_large_root_property("_ICC_PROFILE", size);
        const platform::ColorRef color = read_root_pixel_color(backend(), 10, 10);
        ASSERT_TRUE(color);
        EXPECT_FALSE(read_sampled_color(*color).has_value());
        // Under an address-space limit far below the property's size, the
        // read neither aborts nor runs out of memory. Sanitizers and valgrind
        // reserve address space of their own, so the limit holds only in a
        // plain run.
        if (!address_space_limit_holds()) continue;
        // The limit is set in a child, so it does not bind the remaining tests, and a crash there
        // becomes an exit status to check here.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Allows 64 MiB on top of what is mapped already, so fetching the 256 MiB property
            // whole would fail.
            const rlimit limit{address_space_in_use() + (std::size_t{64} << 20),
                               address_space_in_use() + (std::size_t{64} << 20)};
            setrlimit(RLIMIT_AS, &limit);
            // The child opens a connection of its own: using the inherited one would mix its
            // requests with the parent's on the same socket.
            const auto connection = host::X11Connection::open();
            if (!connection) _exit(2);
            const platform::ColorRef limited = read_root_pixel_color(*connection, 10, 10);
            // Leaves through _exit, which skips destructors and exit handlers that belong to the
            // parent. Status 2 means no connection, 3 means no colour or one that could be read.
            _exit(limited && !read_sampled_color(*limited) ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// At this depth a pixel value is an index into the colour map, so the masks that the other depths
// use cannot decode it.
TEST_F(RootPixelTest, ColourMappedPixelsReadTheirColourFromTheMap) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x8"));
    ASSERT_EQ(DefaultVisual(host(), DefaultScreen(host()))->c_class, PseudoColor);
    XColor color{};
    color.red = 0x4000;
    color.green = 0x8000;
    color.blue = 0xc000;
    // XAllocColor writes back the colour it really allocated, which may differ from the request.
    // The expected values below are therefore taken from the structure after this call.
    ASSERT_NE(XAllocColor(host(), DefaultColormap(host(), DefaultScreen(host())), &color), 0);
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, color.pixel));
    const SampledColor sampled = read(read_root_pixel_color(backend(), 10, 10));
    expect_native(sampled, {color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0});
}

TEST_F(RootPixelTest, PointOffTheScreenIsNoColor) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x24"));
    // Columns run from 0 to 639, so 640 is the first one outside. No colour comes back at all,
    // unlike a broken profile, which gives an unreadable one.
    EXPECT_FALSE(read_root_pixel_color(backend(), 640, 10));
    EXPECT_FALSE(read_root_pixel_color(backend(), -1, -1));
    // The connection is still usable afterwards.
    EXPECT_TRUE(read_root_pixel_color(backend(), 10, 10));
}

TEST_F(RootPixelTest, EachMonitorHasItsOwnProfile) {
    ASSERT_NO_FATAL_FAILURE(start("3840x1080x24"));
    const std::string display = server_->display_name();
    // Each geometry is pixels/millimetres for width and height, then the offset: RIGHT is 1920
    // pixels wide and starts at root x 1920. The asterisk makes it the primary monitor.
    ASSERT_EQ(std::system(("xrandr -display " + display +
                           " --setmonitor LEFT 1920/508x1080/286+0+0 screen >/dev/null && xrandr -display " + display +
                           " --setmonitor '*RIGHT' 1920/508x1080/286+1920+0 none >/dev/null")
                              .c_str()),
              0);
    // XRRGetMonitors lists the primary RIGHT first: LEFT is monitor 1.
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(host(), DefaultRootWindow(host()), True, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(monitors[1].x, 0);
    EXPECT_EQ(monitors[0].x, 1920);
    XRRFreeMonitors(monitors);

    // Both windows get the same pixel value, so any difference between the two readings comes from
    // the profiles.
    ASSERT_NO_FATAL_FAILURE(show_window(100, 100, pixel_of(255, 0, 0)));
    ASSERT_NO_FATAL_FAILURE(show_window(2000, 100, pixel_of(255, 0, 0)));
    // The plain property belongs to monitor 0, here RIGHT, and the suffix _1 to monitor 1, LEFT.
    // Numbering by position instead would swap the two results.
    set_root_property("_ICC_PROFILE", XA_CARDINAL, testing::rgb_profile(kP3Primaries, L"Test P3"));
    set_root_property("_ICC_PROFILE_1", XA_CARDINAL, testing::rgb_profile(testing::kSrgbPrimaries, L"Left sRGB"));

    const SampledColor left = read(read_root_pixel_color(backend(), 110, 110));
    EXPECT_EQ(left.color_space_name, "Left sRGB");
    expect_srgb_near(left, {1, 0, 0});
    const SampledColor right = read(read_root_pixel_color(backend(), 2010, 110));
    EXPECT_EQ(right.color_space_name, "Test P3");
    expect_srgb_near(right, testing::to_srgb(kP3Primaries, {1, 0, 0}));
}

// Ten bits per channel, so full scale is 1023 and not 255. The value 7 checks that the lowest bits
// survive.
TEST_F(RootPixelTest, Depth30PixelsDecodeThroughTheMasks) {
    ASSERT_NO_FATAL_FAILURE(start("640x480x30"));
    ASSERT_EQ(DefaultDepth(host(), DefaultScreen(host())), 30);
    ASSERT_NO_FATAL_FAILURE(show_window(0, 0, pixel_of(1023, 512, 7)));
    const SampledColor sampled = read(read_root_pixel_color(backend(), 10, 10));
    expect_native(sampled, {1.0, 512 / 1023.0, 7 / 1023.0});
    EXPECT_EQ(sampled.srgb_green, 512 / 1023.0);
}

}  // namespace
}  // namespace tavro
