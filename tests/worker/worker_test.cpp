// The worker program started directly and spoken to as the library speaks
// to it: every format decoded and searched inside its sandbox, calls at
// once, malformed requests, end of file and the idle exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "photo_fixtures.h"
#include "test_images.h"
#include "worker_under_test.h"

namespace {

using namespace std::chrono_literals;
using namespace tavro::test;
namespace protocol = tavro::protocol;

constexpr double kTolerance = 0.03;

// One face of 4% of the width on a grey 3000 x 2000 picture.
struct Scene {
    RgbPicture picture;
    double x = 0, y = 0;  // the face's centre, origin top-left
};

const Scene& scene() {
    static const Scene made = [] {
        ScratchDir dir;
        const auto faces = write_face_composite(dir.file("scene.jpg"), 3000, 2000, {{1900, 500, 120}}, 3.0);
        Scene s;
        s.picture = read_rgb(dir.file("scene.jpg"));
        s.x = (faces[0].left + faces[0].width / 2) / 3000;
        s.y = (faces[0].top + faces[0].height / 2) / 2000;
        return s;
    }();
    return made;
}

// Formats libvips writes only through ImageMagick.
void save_with_magick(const RgbPicture& picture, const std::filesystem::path& out, const char* format) {
    ScratchDir dir;
    save_picture(picture, dir.file("picture.png"));
    VipsImage* image = vips_image_new_from_file(dir.file("picture.png").c_str(), nullptr);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    const int failed = vips_magicksave(image, out.c_str(), "format", format, nullptr);
    g_object_unref(image);
    ASSERT_EQ(failed, 0) << vips_error_buffer();
}

class WorkerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(worker_.ready()); }
    WorkerUnderTest worker_;
};

TEST(WorkerStartUp, AnUnknownOptionEndsItBeforeItIsReady) {
    for (const char* option : {"--idle-exit-ms=soon", "--idle-exit-ms=-1", "--verbose"}) {
        SCOPED_TRACE(option);
        WorkerUnderTest worker({option});
        EXPECT_FALSE(worker.ready(20s));
        const auto status = worker.wait_for_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
    }
}

struct FormatCase {
    const char* file;
    const char* options;  // libvips save options, or the ImageMagick format for "magick:"
};

// Every decoder the worker has, each after the sandbox is in place: the file
// is counted as an image source (a pyramid counts its levels, a PSD its
// layers too) and its one face is found where it is.
TEST_F(WorkerTest, EveryFormatIsCountedAndGivesItsFaceInsideTheSandbox) {
    const std::vector<FormatCase> cases = {
        {"baseline.jpg", ""},
        {"progressive.jpg", "[interlace]"},
        {"plain.png", ""},
        {"interlaced.png", "[interlace]"},
        {"striped.tif", ""},
        {"tiled.tif", "[tile,compression=deflate]"},
        {"pyramid.tif", "[tile,pyramid,compression=jpeg]"},
        {"subifd-pyramid.tif", "[tile,pyramid,subifd]"},
        {"picture.jp2", ""},
        {"picture.webp", ""},
        {"picture.gif", ""},
        {"picture.heic", ""},
        {"picture.avif", ""},
        {"picture.jxl", ""},
        {"bmp-v3.bmp", "bmp:3"},
        {"bmp-v5.bmp", "bmp:5"},
        {"thumbnail-first.dng", "dng:thumbnail"},
        {"raw-first-lossless.dng", "dng:lossless"},
        {"linear.dng", "dng:linear"},
        {"layers.psd", "magick:PSD"},
        {"frame.tga", "magick:TGA"},
    };
    ScratchDir dir;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = dir.file(c.file);
        const std::string options = c.options;
#if defined(__SANITIZE_THREAD__)
        // libheif's and x265's writers hand objects between threads through
        // locks ThreadSanitizer cannot see; the other builds read these two.
        if (file.extension() == ".heic" || file.extension() == ".avif") continue;
#endif
        const RgbPicture& picture = scene().picture;
        if (options.rfind("magick:", 0) == 0) {
            save_with_magick(picture, file, options.c_str() + 7);
        } else if (options.rfind("bmp:", 0) == 0) {
            write_bmp(picture, options.back() - '0', file);
        } else if (options == "dng:thumbnail") {
            write_dng(picture, dng(DngLayout::ThumbnailFirst), file);
        } else if (options == "dng:lossless") {
            write_dng(picture, dng(DngLayout::RawFirst, 12, true), file);
        } else if (options == "dng:linear") {
            write_dng(picture, dng(DngLayout::Linear), file);
        } else {
            save_picture(picture, file, options);
        }

        const auto detect = worker_.call(file);
        ASSERT_TRUE(detect);
        EXPECT_GE(detect->image_count.value_or(0), 1);
        ASSERT_TRUE(detect->detection.succeeded) << detect->detection.error.value_or("(no reason)");
        ASSERT_EQ(detect->detection.faces.size(), 1u);
        const auto& face = detect->detection.faces[0];
        EXPECT_NEAR(face.x + face.width / 2, scene().x, kTolerance);
        EXPECT_NEAR(1 - (face.y + face.height / 2), scene().y, kTolerance);
    }
}

TEST_F(WorkerTest, EveryPageOfAMultiPageFileIsCounted) {
    ScratchDir dir;
    write_multipage_tiff("astronaut.png", 3, dir.file("pages.tif"));
    const auto count = worker_.call(dir.file("pages.tif"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->image_count, 3);
}

// What is no image: "not an image", with no count and no faces.
TEST_F(WorkerTest, WhatHoldsNoImageIsNoImageSource) {
    ScratchDir dir;
    write_bytes(dir.file("notes.txt"), "not an image at all\n");
    write_bytes(dir.file("empty.jpg"), "");
    write_bytes(dir.file("cut.png"), read_bytes(sample("astronaut.png")).substr(0, 40));
    for (const char* name : {"notes.txt", "empty.jpg", "cut.png"}) {
        SCOPED_TRACE(name);
        const auto count = worker_.call(dir.file(name));
        ASSERT_TRUE(count);
        EXPECT_EQ(count->status, protocol::ReplyStatus::not_an_image);
        EXPECT_FALSE(count->image_count);
    }
    // Descriptors of what is no regular file.
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const int directory = open(dir.file("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const int fd : {pipe_ends[0], directory}) {
        const auto count = worker_.call(fd);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->status, protocol::ReplyStatus::not_an_image);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    close(directory);
}

// More calls at once than the worker serves at once: each gives what it
// gives alone, exactly.
TEST_F(WorkerTest, CallsAtOnceGiveWhatEachGivesAlone) {
    ScratchDir dir;
    write_face_composite(dir.file("group.jpg"), 2400, 1600, {{300, 200, 150}, {1500, 900, 90}}, 3.0);
    convert_sample("camera.png", dir.file("camera.webp"));
    write_bytes(dir.file("notes.txt"), "no image\n");
    const std::vector<std::filesystem::path> files = {sample("astronaut.png"), dir.file("group.jpg"),
                                                      dir.file("camera.webp"), dir.file("notes.txt")};
    std::vector<protocol::Reply> alone;
    for (const auto& file : files) {
        auto reply = worker_.call(file);
        ASSERT_TRUE(reply);
        alone.push_back(*reply);
    }

    constexpr int kThreads = 12;
    constexpr int kRounds = 2;
    std::vector<std::vector<bool>> matched(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t i = 0; i < alone.size(); ++i) {
                    const std::size_t k = (i + static_cast<std::size_t>(t)) % alone.size();
                    const auto reply = worker_.call(files[k]);
                    matched[t].push_back(reply && *reply == alone[k]);
                }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < matched[t].size(); ++i) EXPECT_TRUE(matched[t][i]) << "thread " << t << " call " << i;
}

std::string request_bytes(std::uint32_t magic, std::uint32_t kind,
                          std::uint32_t version = protocol::kProtocolVersion) {
    const std::uint32_t words[] = {magic, version, kind};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// A message that is no request is dropped with every descriptor it brought;
// the worker serves on.
TEST_F(WorkerTest, MalformedRequestsAreDroppedWithTheirDescriptors) {
    const std::string good = request_bytes(protocol::kMagic, 1);
    struct Case {
        const char* name;
        std::string bytes;
        int descriptors;  // the image file first, then reply sockets
    };
    const std::vector<Case> cases = {
        {"no descriptors", good, 0},
        {"the file alone", good, 1},
        {"three descriptors", good, 3},
        {"short", good.substr(0, 10), 2},
        {"long", good + "x", 2},
        {"empty", "", 2},
        {"wrong magic", request_bytes(0x12345678, 1), 2},
        {"unknown kind", request_bytes(protocol::kMagic, 3), 2},
        {"kind zero", request_bytes(protocol::kMagic, 0), 2},
        {"another version", request_bytes(protocol::kMagic, 1, protocol::kProtocolVersion + 1), 2},
    };
    const std::filesystem::path photo = sample("astronaut.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int file = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        std::vector<int> sent = {file};
        std::vector<int> ours;
        for (int i = 1; i < c.descriptors; ++i) {
            auto [mine, theirs] = seqpacket_pair();
            ours.push_back(mine);
            sent.push_back(theirs);
        }
        sent.resize(static_cast<std::size_t>(c.descriptors));
        EXPECT_EQ(worker_.send_raw(c.bytes, sent), 0);
        close(file);
        for (std::size_t i = 1; i < sent.size(); ++i) close(sent[i]);
        for (const int mine : ours) {
            EXPECT_TRUE(closed_without_answer(mine, 10s));
            close(mine);
        }
        const auto reply = worker_.call(photo);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->image_count, 1);
    }
}

TEST(WorkerLifetime, EndOfFileOnTheControlSocketEndsItWithStatusZero) {
    WorkerUnderTest worker;
    ASSERT_TRUE(worker.ready());
    ASSERT_TRUE(worker.call(sample("astronaut.png")));
    worker.close_control();
    const auto status = worker.wait_for_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Idle past its limit after its last answer, it ends by itself with status 0,
// and a request sent after that fails at the send.
TEST(WorkerLifetime, AnIdleWorkerEndsAfterItsLimit) {
    constexpr auto kIdle = 400ms;
    WorkerUnderTest worker({"--idle-exit-ms=400"});
    ASSERT_TRUE(worker.ready());
    ASSERT_TRUE(worker.call(sample("astronaut.png")));
    const auto answered = std::chrono::steady_clock::now();
    const auto status = worker.wait_for_exit(20s);
    const auto idle = std::chrono::steady_clock::now() - answered;
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_GE(idle, kIdle);
    EXPECT_LT(idle, kIdle + 5s);
    const int file = open(sample("astronaut.png").c_str(), O_RDONLY | O_CLOEXEC);
    auto [mine, theirs] = seqpacket_pair();
    EXPECT_EQ(worker.send_raw(request_bytes(protocol::kMagic, 1), {file, theirs}), EPIPE);
    close(file);
    close(mine);
    close(theirs);
}

}  // namespace
