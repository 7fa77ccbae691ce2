/*
 * Drives tavro_face_focus against a fake image source and a fake face detector, and checks its
 * return value, its two outputs, its line on standard error and the order of its platform calls.
 * The fakes are scripted through shared objects and log into one event list; the fixture resets
 * them before each test. The expected flow is to open the source, count its images, release it and
 * only then detect. A result of 0 or more is the number of faces, -1 means no usable image or
 * path, and -2 means that detection failed.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fake_face_detector.h"
#include "fake_image_source.h"
#include "tavro_vision.h"

namespace {

using tavro::fake::face_detector_script;
using tavro::fake::face_detector_thrower;
using tavro::fake::face_focus_events;
using tavro::fake::image_source_script;
using Events = std::vector<std::string>;

// Lies outside the 0 to 1 range of a point, so an output that still holds it was not written.
constexpr double kUntouched = -7.0;

class FaceFocusEntry : public testing::Test {
protected:
    void SetUp() override {
        tavro::fake::reset_image_source();
        tavro::fake::reset_face_detector();
        image_source_script.image_count = 1;
    }

    // Runs one call, capturing what it writes to standard error.
    int call(const char* path) {
        testing::internal::CaptureStderr();
        const int result = tavro_face_focus(path, &x, &y);
        stderr_text = testing::internal::GetCapturedStderr();
        return result;
    }

    // These keep their values between calls of one test, so after a call that wrote them they must
    // be set back before checking that they stay untouched.
    double x = kUntouched;
    double y = kUntouched;
    std::string stderr_text;
};

TEST_F(FaceFocusEntry, NoImageSourceIsMinusOneWithoutDetection) {
    // An empty optional makes the open itself yield no source, so neither a count nor a release
    // may follow.
    image_source_script.image_count.reset();
    EXPECT_EQ(call("/photos/missing.jpg"), -1);
    EXPECT_EQ(face_focus_events, (Events{"open /photos/missing.jpg"}));
    EXPECT_EQ(x, kUntouched);
    EXPECT_EQ(y, kUntouched);
    EXPECT_EQ(stderr_text, "");
}

TEST_F(FaceFocusEntry, SourceWithoutImageIsMinusOneAndReleasedBeforeReturning) {
    image_source_script.image_count = 0;
    EXPECT_EQ(call("/photos/notes.txt"), -1);
    EXPECT_EQ(face_focus_events, (Events{"open /photos/notes.txt", "count", "release source"}));
    EXPECT_EQ(stderr_text, "");
}

TEST_F(FaceFocusEntry, SourceIsReleasedBeforeDetectionStarts) {
    image_source_script.image_count = 3;  // several images pass the check
    face_detector_script.faces = {{0.25, 0.5, 0.25, 0.25}};
    EXPECT_EQ(call("/photos/a.tif"), 1);
    EXPECT_EQ(face_focus_events,
              (Events{"open /photos/a.tif", "count", "release source", "detect /photos/a.tif"}));
}

TEST_F(FaceFocusEntry, FacesGiveCountAndPointXFirst) {
    // The third face has area 0.0001, far below 0.15 times the largest area of 0.25, so it adds to
    // the count but leaves the point at that of the first two.
    face_detector_script.faces = {{0, 0, 0.5, 0.5}, {0.5, 0.5, 0.25, 0.25}, {0.9, 0.9, 0.01, 0.01}};
    EXPECT_EQ(call("/photos/group.jpg"), 3);
    EXPECT_NEAR(x, 0.325, 1e-12);
    EXPECT_NEAR(y, 0.675, 1e-12);
    EXPECT_EQ(stderr_text, "");

    // One double for both outputs ends up holding y, since x is written first.
    double both = kUntouched;
    EXPECT_EQ(tavro_face_focus("/photos/group.jpg", &both, &both), 3);
    EXPECT_NEAR(both, 0.675, 1e-12);
}

TEST_F(FaceFocusEntry, NoFaceOrOnlyZeroAreaFacesIsZeroAndUntouched) {
    for (const auto& faces : {std::vector<tavro::platform::FaceRect>{},
                              std::vector<tavro::platform::FaceRect>{{0.2, 0.2, 0, 0.1}}}) {
        face_detector_script.faces = faces;
        EXPECT_EQ(call("/photos/empty.jpg"), 0);
        EXPECT_EQ(x, kUntouched);
        EXPECT_EQ(y, kUntouched);
        EXPECT_EQ(stderr_text, "");
    }
}

struct FailureCase {
    const char* path;
    // What the detector reports; no text and an empty text must both be worded as unknown error.
    std::optional<std::string> error;
    const char* line;
};

TEST_F(FaceFocusEntry, FailedDetectionWritesOneLineAndIsMinusTwo) {
    // Only the last component of the path appears in the message, with a trailing slash dropped:
    // /photos/album/ is named album.
    const FailureCase cases[] = {
        {"/photos/a.jpg", "premature end of JPEG file",
         "tavro_face_focus: Vision failed on a.jpg: premature end of JPEG file\n"},
        {"/photos/a.jpg", std::nullopt, "tavro_face_focus: Vision failed on a.jpg: unknown error\n"},
        {"/photos/a.jpg", "", "tavro_face_focus: Vision failed on a.jpg: unknown error\n"},
        {"relative.png", "bad", "tavro_face_focus: Vision failed on relative.png: bad\n"},
        {"/photos/album/", "bad", "tavro_face_focus: Vision failed on album: bad\n"},
        // Control characters are escaped so the message stays one line.
        {"/photos/evil\nname\x1b.jpg", "line one\nline two\t!",
         "tavro_face_focus: Vision failed on evil\\nname\\x1b.jpg: line one\\nline two\\t!\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.path);
        face_detector_script = {false, {{0.1, 0.1, 0.2, 0.2}}, c.error};  // faces of a failure are never read
        EXPECT_EQ(call(c.path), -2);
        EXPECT_EQ(stderr_text, c.line);
        EXPECT_EQ(x, kUntouched);
        EXPECT_EQ(y, kUntouched);
    }
}

TEST_F(FaceFocusEntry, CarelessInputIsRefusedOrNotWritten) {
    EXPECT_EQ(call(nullptr), -1);
    // The bytes 0xff and 0xfe occur in no valid UTF-8, so the path is refused before anything is
    // opened.
    EXPECT_EQ(call("/photos/\xff\xfe.jpg"), -1);
    EXPECT_EQ(call("/photos/\xc0\xaf.jpg"), -1);  // overlong "/"
    EXPECT_TRUE(face_focus_events.empty()) << "invalid paths must not reach the platform";
    EXPECT_EQ(stderr_text, "");

    face_detector_script.faces = {{0.25, 0.5, 0.25, 0.25}};
    // Valid UTF-8 outside ASCII is accepted, and a null output is skipped while the other is still
    // written.
    EXPECT_EQ(tavro_face_focus("/photos/\xc3\xa9t\xc3\xa9.jpg", nullptr, nullptr), 1);
    EXPECT_EQ(tavro_face_focus("/photos/a.jpg", &x, nullptr), 1);
    EXPECT_DOUBLE_EQ(x, 0.375);
    EXPECT_EQ(tavro_face_focus("/photos/a.jpg", nullptr, &y), 1);
    EXPECT_DOUBLE_EQ(y, 0.375);
}

TEST_F(FaceFocusEntry, EachCallStartsFromNothing) {
    face_detector_script.faces = {{0.25, 0.5, 0.25, 0.25}};
    EXPECT_EQ(call("/photos/a.jpg"), 1);
    face_detector_script.faces.clear();
    // The first call left 0.375 in both, which would hide whether the second one writes.
    x = y = kUntouched;
    EXPECT_EQ(call("/photos/a.jpg"), 0);
    EXPECT_EQ(x, kUntouched);
    EXPECT_EQ(y, kUntouched);
}

// Stands for anything thrown that is not a std::exception.
struct NotAnException {};

TEST_F(FaceFocusEntry, AnythingThrownOnTheWayIsAFailedDetection) {
    struct Case {
        const char* name;
        bool from_detector;  // else from opening the image source
        std::function<void()> thrower;
        const char* line;
    };
    const Case cases[] = {
        {"source, bad_alloc", false, [] { throw std::bad_alloc(); },
         "tavro_face_focus: Vision failed on a.jpg: std::bad_alloc\n"},
        {"source, not a std::exception", false, [] { throw NotAnException(); },
         "tavro_face_focus: Vision failed on a.jpg: unknown error\n"},
        {"detector, bad_alloc", true, [] { throw std::bad_alloc(); },
         "tavro_face_focus: Vision failed on a.jpg: std::bad_alloc\n"},
        {"detector, not a std::exception", true, [] { throw 42; },
         "tavro_face_focus: Vision failed on a.jpg: unknown error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both throwers are assigned in each round, since one left over from the round before
        // would fire in the wrong place.
        image_source_script.thrower = c.from_detector ? nullptr : c.thrower;
        face_detector_thrower = c.from_detector ? c.thrower : nullptr;
        EXPECT_EQ(call("/photos/a.jpg"), -2);
        EXPECT_EQ(stderr_text, c.line);
        EXPECT_EQ(x, kUntouched);
        EXPECT_EQ(y, kUntouched);
    }
}

// pthread_cancel unwinds the thread through the call; a guard that swallowed
// the unwind would abort the process.
TEST_F(FaceFocusEntry, ACancelledCallerIsCancelledNotAnswered) {
#if defined(__SANITIZE_ADDRESS__)
    // The cancellation's unwinding leaves the unwound frames' scopes poisoned,
    // and AddressSanitizer then reports its own next write there.
    GTEST_SKIP() << "thread cancellation is not supported under AddressSanitizer";
#endif
    face_detector_thrower = [] {
        // In the default deferred mode this only marks the request; the unwinding starts at
        // pthread_testcancel, inside the detector call.
        pthread_cancel(pthread_self());
        pthread_testcancel();
    };
    // Static because pthread_create needs a plain function pointer, so the lambda cannot capture a
    // local.
    static int32_t result;
    // Stays 99 only if the assignment in the thread is never reached.
    result = 99;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void*) -> void* {
                      result = tavro_face_focus("/photos/a.jpg", nullptr, nullptr);
                      return nullptr;
                  },
                  nullptr),
              0);
    void* exit_value = nullptr;
    ASSERT_EQ(pthread_join(thread, &exit_value), 0);
    // A thread that ran to its end would give the null pointer instead.
    EXPECT_EQ(exit_value, PTHREAD_CANCELED);
    EXPECT_EQ(result, 99);
}

}  // namespace
