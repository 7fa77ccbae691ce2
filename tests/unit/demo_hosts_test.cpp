/*
 * Checks the helpers of the demo programs: reading the command line, naming what is wrong with a
 * file, wording the outcome of a pick, blaming a failure on the right side, naming annotated
 * copies and capturing standard error. Most tests walk a table and compare whole sentences, so a
 * change of wording in a helper has to be made here too. The helpers are called directly; only the
 * file and capture tests touch the system, through a temporary directory and the process's
 * standard error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "annotated_name.h"
#include "demo_options.h"
#include "failure_cause.h"
#include "file_problem.h"
#include "pick_words.h"
#include "stderr_capture.h"
#include "tavro_vision.h"

namespace {

using tavro::demo::AnnotatedNames;
using tavro::demo::DesktopSession;
using tavro::demo::failure_cause;
using tavro::demo::FailureSide;
using tavro::demo::StderrCapture;
using tavro::demo::file_problem;
using tavro::demo::parse_demo_options;
using tavro::demo::pick_outcome;

// The expected images count only for a line that is accepted and does not ask for help, so the
// other rows leave them out.
struct CommandLine {
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
    bool help = false;
    std::vector<std::string> images = {};
};

// The rows also fix precedence. Help wins over an unknown option after it and over an image before
// it, "--" turns later words into images even if they start with a dash, and a word that is itself
// an option is not taken as the directory of --annotate.
const CommandLine kCommandLines[] = {
    {{"a.png", "b.jpg"}, "", false, {"a.png", "b.jpg"}},
    {{"--annotate", "out", "a.png"}, "", false, {"a.png"}},
    {{"a.png", "--annotate", "out"}, "", false, {"a.png"}},
    {{"--pick"}, ""},
    {{"-h"}, "", true},
    {{"--help", "--frob"}, "", true},
    {{"a.png", "-h"}, "", true},
    {{"--", "-h", "--pick"}, "", false, {"-h", "--pick"}},
    {{}, "no image given"},
    {{"--annotate", "out"}, "no image given"},
    {{"a.png", "--annotate"}, "--annotate needs a directory"},
    {{"--annotate", "--pick"}, "--annotate needs a directory"},
    {{"--library"}, "--library needs a library file"},
    {{"-x", "a.png"}, "unknown option -x"},
    {{"--pick", "a.png"}, "--pick takes no image"},
    {{"--pick", "--annotate", "out"}, "--annotate needs images, not --pick"},
};

TEST(DemoOptions, CommandLinesAreReadOrRefusedInOneSentence) {
    for (const CommandLine& line : kCommandLines) {
        std::string joined;
        for (const std::string& a : line.arguments) joined += " " + a;
        // Puts the whole command line into a failure message, since all rows share the same
        // expectations below.
        SCOPED_TRACE("tavro_demo" + joined);
        const auto options = parse_demo_options(line.arguments);
        EXPECT_EQ(options.error, line.error);
        EXPECT_EQ(options.help, line.help);
        if (line.error.empty() && !line.help) {
            EXPECT_EQ(options.images, line.images);
        }
    }
    // The table has no columns for the values of these two options, so one line that uses both
    // checks them.
    const auto annotated = parse_demo_options({"--library", "lib.so", "--annotate", "out", "a.png"});
    EXPECT_EQ(annotated.library, "lib.so");
    EXPECT_EQ(annotated.annotate_dir, "out");
}

// Files the library answers -1 for alike, told apart by what they are.
TEST(DemoFileProblem, NamesWhatAFileIsWhenItCannotBeAnImage) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tavro-demo-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // The content is no image on purpose: file_problem judges what the path leads to, not whether
    // it can be decoded, and must find no problem here.
    std::ofstream(dir / "photo.png") << "bytes";
    // Opening the stream creates the file, and the temporary closes it at once with nothing
    // written.
    std::ofstream(dir / "empty.png");
    std::filesystem::create_directory(dir / "folder.png");
    std::filesystem::create_symlink(dir / "gone.png", dir / "dangling.png");
    // Nobody ever opens this pipe for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);

    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {"photo.png", ""},
        {"missing.png", "no such file"},
        {"folder.png", "is a directory"},
        {"empty.png", "is empty"},
        {"dangling.png", "is a link to a missing file"},
        {"photo.png/inner.png", "no such file (a part of the path is not a directory)"},
        {"pipe.png", "is not a regular file"},  // opened without waiting for a writer
    };
    for (const auto& c : cases) EXPECT_EQ(file_problem((dir / c.path).string()), c.problem) << c.path;
    // Checked apart from the table, because joining an empty path to the directory would name the
    // directory itself.
    EXPECT_EQ(file_problem(""), "no such file");
    std::filesystem::remove_all(dir);
}

// Each marker reads as its own outcome, and only X11's picker tells where a
// pick lay: the portal's status 1 is no word on the place.
TEST(DemoPickWords, EachOutcomeIsToldApart) {
    // The same status needs different words depending on the other two columns: "unavailable"
    // reads differently with and without a desktop session, and PICK_ELSEWHERE is a statement
    // about the place only under X11.
    const struct {
        int32_t status;
        const char* space;
        DesktopSession session;
        const char* words;
    } cases[] = {
        {PICK_NONE, "", DesktopSession::x11, "no colour: the pick was cancelled"},
        {PICK_NONE, "unreadable", DesktopSession::x11, "no colour: it could not be read"},
        {PICK_NONE, "unavailable", DesktopSession::wayland,
         "no colour: no colour picker on this desktop, or it failed"},
        {PICK_NONE, "unavailable", DesktopSession::none, "no colour: no desktop found"},
        {PICK_ELSEWHERE, "sRGB", DesktopSession::x11, "elsewhere: not on the window, or another window covers it"},
        {PICK_ELSEWHERE, "sRGB", DesktopSession::wayland,
         "where it lay is unknown: the desktop's picker tells no position"},
        {PICK_HOST_WINDOW, "Display P3", DesktopSession::x11, "on the window"},
    };
    // The last argument is woven into the sentence, as in "on the window".
    for (const auto& c : cases) {
        EXPECT_EQ(pick_outcome(c.status, c.space, c.session, "the window"), c.words) << c.status << " " << c.space;
    }
}

// A -2 is the photo's fault or the library's as the library's line says:
// a missing, unstartable or other-version worker never reads as a bad photo.
TEST(DemoFailureCause, TheLibrarysLineTellsWhoseFaultItWas) {
    // The start of each line that failure_cause must recognize; the photo's name, a colon and the
    // reason follow it.
    const std::string line = "tavro_face_focus: Vision failed on ";
    // The line carries only the last part of the path, so "photos/a.jpg" is matched by "a.jpg". A
    // reason may hold ": " itself, as in "cannot be run: No such file or directory", and so may a
    // name, so the reason cannot be found by splitting at the first or last colon. It is expected
    // without the line's end.
    const struct {
        std::string stderr_text;
        std::string path;
        FailureSide side;
        std::string reason;
    } cases[] = {
        {line + "a.jpg: the worker program /usr/lib/x/tavro-vision-0/tavro-vision-worker cannot be run: "
                "No such file or directory\n",
         "photos/a.jpg", FailureSide::library,
         "the worker program /usr/lib/x/tavro-vision-0/tavro-vision-worker cannot be run: No such file or directory"},
        {line + "a.jpg: the worker ended during its start-up\n", "a.jpg", FailureSide::library,
         "the worker ended during its start-up"},
        {line + "a.jpg: the worker's reply was broken twice\n", "a.jpg", FailureSide::library,
         "the worker's reply was broken twice"},
        {line + "a.jpg: no socket for the call: Too many open files\n", "a.jpg", FailureSide::library,
         "no socket for the call: Too many open files"},
        {line + "a.jpg: the worker died twice during the call\n", "a.jpg", FailureSide::decoder,
         "the worker died twice during the call"},
        {line + "a.jpg: the image took longer than 60 s\n", "a.jpg", FailureSide::decoder,
         "the image took longer than 60 s"},
        {line + "a.jpg: the image data is corrupt\n", "a.jpg", FailureSide::photo, "the image data is corrupt"},
        {line + "a.png: the image is too large: 1000000 x 1000\n", "a.png", FailureSide::photo,
         "the image is too large: 1000000 x 1000"},
        // Another program's lines around it, and a name that holds ": " or was escaped.
        {"(gtk) warning\n" + line + "x: y.jpg: the worker did not start within 60 s\nmore\n", "x: y.jpg",
         FailureSide::library, "the worker did not start within 60 s"},
        {line + "a\\nb.jpg: the worker program p cannot be run: Permission denied\n", "a\nb.jpg",
         FailureSide::library, "the worker program p cannot be run: Permission denied"},
        {"", "a.jpg", FailureSide::unknown, ""},
        {"something else: the worker program p cannot be run\n", "a.jpg", FailureSide::unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stderr_text);
        const auto cause = failure_cause(c.stderr_text, c.path);
        EXPECT_EQ(cause.side, c.side);
        EXPECT_EQ(cause.reason, c.reason);
        const std::string words = tavro::demo::failure_words(cause);
        // Both sides are booleans, so the phrase must be there for a photo at fault and must be
        // missing for the other three sides. The advice below is tied to the library's side in the
        // same way.
        EXPECT_EQ(words.find("could not be decoded") != std::string::npos, c.side == FailureSide::photo) << words;
        EXPECT_EQ(tavro::demo::failure_advice(cause).find("the photo is not at fault") != std::string::npos,
                  c.side == FailureSide::library);
    }
}

TEST(DemoAnnotatedNames, EachPhotoGetsACopyOfItsOwnWithItsExtensionKept) {
    // One object serves all five calls because the numbering depends on the names handed out
    // before. The folder is dropped, so the second and third astronaut.png collide and get -2 and
    // -3, while the .jpg and .heic do not collide, as their extension stays in the name.
    AnnotatedNames names("out");
    EXPECT_EQ(names.next("samples/astronaut.png"), "out/astronaut.png.annotated.png");
    EXPECT_EQ(names.next("samples/astronaut.jpg"), "out/astronaut.jpg.annotated.png");
    EXPECT_EQ(names.next("astronaut.heic"), "out/astronaut.heic.annotated.png");
    EXPECT_EQ(names.next("other/astronaut.png"), "out/astronaut.png.annotated-2.png");
    EXPECT_EQ(names.next("third/astronaut.png"), "out/astronaut.png.annotated-3.png");
}

// What goes to standard error during a capture is returned, and passed on
// to the real standard error once it ends.
TEST(DemoStderrCapture, TheLineIsCapturedAndStillReachesStandardError) {
    testing::internal::CaptureStderr();  // the real standard error, as the user would see it
    std::string captured;
    {
        // Nested inside the outer capture, so that what it passes on lands there; the block ends
        // it before the outer capture is read.
        StderrCapture capture;
        std::fprintf(stderr, "tavro_face_focus: Vision failed on a.jpg: the image data is corrupt\n");
        captured = capture.finish();
        // Written after finish, so it must show up in the outer text but not in the captured one.
        std::fprintf(stderr, "after\n");
    }
    const std::string seen = testing::internal::GetCapturedStderr();
    EXPECT_EQ(captured, "tavro_face_focus: Vision failed on a.jpg: the image data is corrupt\n");
    // Also fixes the order: the captured line is passed on before anything written later.
    EXPECT_EQ(seen, captured + "after\n");
}

}  // namespace
