// The program where it runs for real: behind a pipe that closes, under a
// file size limit, with standard descriptors closed, with file names that
// begin with a hyphen, and on movies made mostly of dropped frames.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "codecs/mjpeg.h"
#include "flccheck.h"
#include "memoryrun.h"
#include "run/reelpack.h"
#include "testfiles.h"

namespace {

using reelpack::testing::Bytes;
using reelpack::testing::checkFlcFile;
using reelpack::testing::MemoryRun;
using reelpack::testing::readFile;
using reelpack::testing::readText;
using reelpack::testing::runInMemory;
using reelpack::testing::splitLines;
using reelpack::testing::TempFolder;
using reelpack::testing::writeFile;
namespace avi = reelpack::testing;

// Runs a bash script in folder; $R is the program.  Returns the script's
// exit status; its standard output and error go to folder/log.
int runScript(const TempFolder& folder, const std::string& script) {
    const std::string full = "cd '" + folder.path().string() + "' && R='" REELPACK_BINARY "' && " + script;
    const std::string log = folder.file("log");
    return reelpack::testing::runCommand({"bash", "-c", full}, log);
}

// The last count lines of the folder's log (standard output and error in
// the order they were written).
std::vector<std::string> lastLines(const TempFolder& folder, std::size_t count) {
    const std::vector<std::string> lines = splitLines(readText(folder.file("log")));
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

Bytes colourFrame(std::int32_t width, std::int32_t height, int seed) {
    Bytes rgb;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x * 7 + seed * 31));
            rgb.push_back(static_cast<std::uint8_t>(y * 5 + seed * 17));
            rgb.push_back(static_cast<std::uint8_t>((x ^ y) * 3 + seed));
        }
    }
    return rgb;
}

// A "DIB " movie whose frame 0 is a picture and whose other frames are
// dropped: "00db" chunks of size 0, 8 bytes each.
Bytes droppedFramesMovie(std::int32_t width, std::int32_t height, std::uint32_t frames, bool firstDropped) {
    avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, {colourFrame(width, height, 1)});
    if (firstDropped) recipe.frames[0].clear();
    recipe.frames.resize(frames);  // the added frames are empty
    recipe.totalFrames = frames;
    recipe.index = false;
    return avi::buildAvi(recipe);
}

std::set<std::string> namesBesideLog(const TempFolder& folder) {
    std::set<std::string> names = folder.names();
    names.erase("log");
    return names;
}

TEST(RunSafety, ListingIntoAReaderThatGoesAwayLeavesTheConversionWhole) {
    TempFolder folder("reelpack-safety");
    writeFile(folder.file("clip.avi"), droppedFramesMovie(64, 48, 20000, false));
    // head reads one line and leaves while some 200 KB of frame lines are
    // still to come: every later write to the pipe fails.
    ASSERT_EQ(runScript(folder, "\"$R\" -debug clip.avi | head -1 >/dev/null; exit ${PIPESTATUS[0]}"), 0)
        << readText(folder.file("log"));
    EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    const auto report = checkFlcFile(readFile(folder.file("clip.avi.flc")));
    EXPECT_TRUE(report.ok()) << report.problem;
    EXPECT_EQ(report.frameCount, 20001u);

    ASSERT_EQ(runScript(folder, "\"$R\" clip.avi | true; exit ${PIPESTATUS[0]}"), 0);
    EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
}

TEST(RunSafety, FileSizeLimitIsAFileErrorAndKeepsTheOlderOutput) {
    TempFolder folder("reelpack-safety");
    // Two 320 x 240 frames: the COPY frame alone is 76,800 bytes.
    const std::vector<Bytes> rgb = {colourFrame(320, 240, 1), colourFrame(320, 240, 2)};
    writeFile(folder.file("clip.avi"), avi::buildAvi(avi::dibMovieRecipe(320, 240, rgb)));
    const Bytes older = {'o', 'l', 'd'};
    writeFile(folder.file("clip.avi.flc"), older);
    // bash counts the limit in KiB; the movie itself is already written.
    EXPECT_EQ(runScript(folder, "ulimit -f 40 && \"$R\" clip.avi 2>errors"), 1);
    EXPECT_EQ(splitLines(readText(folder.file("log"))).back(), "Exception caught creating output file!");
    EXPECT_EQ(readText(folder.file("errors")), "reelpack: cannot write clip.avi.flc: File too large\n");
    std::filesystem::remove(folder.file("errors"));
    EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    EXPECT_EQ(readFile(folder.file("clip.avi.flc")), older);
}

TEST(RunSafety, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
    TempFolder folder("reelpack-safety");
    const std::vector<Bytes> rgb = {colourFrame(32, 16, 1), colourFrame(32, 16, 2)};
    writeFile(folder.file("clip.avi"), avi::buildAvi(avi::dibMovieRecipe(32, 16, rgb)));
    for (const std::string closing : {"<&- >&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        EXPECT_EQ(runScript(folder, "\"$R\" -debug clip.avi " + closing), 0) << readText(folder.file("log"));
        const Bytes flc = readFile(folder.file("clip.avi.flc"));
        const auto report = checkFlcFile(flc);
        EXPECT_TRUE(report.ok()) << report.problem;
        const std::string text(flc.begin(), flc.end());
        EXPECT_EQ(text.find("Saving as"), std::string::npos);
        EXPECT_EQ(text.find("Reelpack"), std::string::npos);
        EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    }
}

TEST(RunSafety, DoubleHyphenEndsTheOptions) {
    TempFolder folder("reelpack-safety");
    writeFile(folder.file("-clip.avi"), avi::buildAvi(avi::dibMovieRecipe(8, 4, {colourFrame(8, 4, 1)})));
    // Before "--" the name is a word beginning with a hyphen, ignored as now.
    EXPECT_EQ(runScript(folder, "\"$R\" -clip.avi"), 1);
    EXPECT_EQ(lastLines(folder, 3), (std::vector<std::string>{"reelpack: unknown option -clip.avi ignored",
                                                              "Could not find the file ",
                                                              "reelpack: no movie named (reelpack --help)"}));
    EXPECT_EQ(runScript(folder, "\"$R\" -debug -- -clip.avi"), 0) << readText(folder.file("log"));
    const std::vector<std::string> lines = splitLines(readText(folder.file("log")));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0. Copy 32"), lines.end()) << "-debug before -- holds";
    EXPECT_TRUE(checkFlcFile(readFile(folder.file("-clip.avi.flc"))).ok());
    // After "--" a word like an option is a name too.
    EXPECT_EQ(runScript(folder, "\"$R\" -- -clip.avi -debug"), 1);
    EXPECT_EQ(lastLines(folder, 2), (std::vector<std::string>{"Could not find the file -debug",
                                                              "reelpack: cannot find -debug: No such file or directory"}));
}

// Standard input is read ahead on a second thread.  A writer may keep the
// pipe open after the movie's last frame: the run ends with the movie, not
// with the pipe (here the writer's marker file appears only later).  And a
// signal that comes while the run waits for a writer that has stalled ends
// it as ever, with the temporary file removed.
TEST(RunSafety, PipeThatStaysOpenOrStallsDoesNotHoldTheRun) {
    TempFolder folder("reelpack-safety");
    const std::vector<Bytes> rgb = {colourFrame(320, 240, 1), colourFrame(320, 240, 2), colourFrame(320, 240, 3)};
    writeFile(folder.file("clip.avi"), avi::buildAvi(avi::dibMovieRecipe(320, 240, rgb)));
    ASSERT_EQ(runScript(folder, "{ cat clip.avi; sleep 1; touch late; } | "
                                "{ \"$R\" -o out.flc -; echo $? >status; [ ! -e late ] || touch waited; }"),
              0)
        << readText(folder.file("log"));
    EXPECT_EQ(readText(folder.file("status")), "0\n");
    EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"clip.avi", "out.flc", "status", "late"}));
    const auto report = checkFlcFile(readFile(folder.file("out.flc")));
    EXPECT_TRUE(report.ok()) << report.problem;
    EXPECT_EQ(report.frameCount, 4u);

    // The first frame and part of the second, then silence.
    std::filesystem::remove(folder.file("out.flc"));
    // (On a line of its own: "&" would send runScript's "cd ... &&" list,
    // not the pipeline, to the background.)
    const std::string script =
        "true\n{ head -c 300000 clip.avi; sleep 2; } | \"$R\" -o out.flc - & sleep 0.5; kill -TERM $!; wait $!; "
        "echo $? >status";
    ASSERT_EQ(runScript(folder, script), 0) << readText(folder.file("log"));
    EXPECT_EQ(readText(folder.file("status")), "143\n");  // ended by SIGTERM
    EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"clip.avi", "status", "late"}));
}

// A header that claims 8192 x 8192 pixels and 65,535 frames over a movie
// list of nothing but dropped frames: each costs a frame header and the
// unchanged-frame body, with no picture compared or coded.
TEST(RunSafety, MovieOfDroppedFramesConvertsWithDelta) {
    TempFolder folder("reelpack-safety");
    const Bytes movie = droppedFramesMovie(8192, 8192, 65535, true);
    ASSERT_LT(movie.size(), 600000u);
    writeFile(folder.file("clip.avi"), movie);
    ASSERT_EQ(runScript(folder, "\"$R\" -delta clip.avi"), 0) << readText(folder.file("log"));
    const auto report = checkFlcFile(readFile(folder.file("clip.avi.flc")));
    EXPECT_TRUE(report.ok()) << report.problem;
    EXPECT_EQ(report.frameCount, 65536u);
}

// A dropped frame shows the picture before: the file is the one the movie
// gives with the frame before's data in place of each dropped frame.
TEST(RunSafety, DroppedFrameGivesTheFileOfARepeatedFrame) {
    const std::int32_t width = 24, height = 8;
    const std::vector<Bytes> pictures = {colourFrame(width, height, 1), colourFrame(width, height, 2),
                                         colourFrame(width, height, 3)};
    // Frame numbers of the pictures, in order; -1 marks a dropped frame.
    const std::vector<std::vector<int>> layouts = {
        {0, -1, 1, 2}, {0, 1, -1, -1, 2, -1}, {0, -1, -1}, {0, 1, 2, -1}};
    for (const auto& layout : layouts) {
        std::vector<Bytes> withRepeats;
        for (int picture : layout) {
            withRepeats.push_back(picture < 0 ? withRepeats.back() : pictures[static_cast<std::size_t>(picture)]);
        }
        avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, withRepeats);
        const Bytes repeated = avi::buildAvi(recipe);
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (layout[i] < 0) recipe.frames[i].clear();
        }
        const Bytes dropped = avi::buildAvi(recipe);
        for (int mode = 0; mode < 4; ++mode) {
            reelpack::Options options;
            options.debugMode = true;
            options.bestColour = mode == 1 || mode == 3;
            options.deltaFrames = mode >= 2;
            SCOPED_TRACE("layout of " + std::to_string(layout.size()) + " frames, mode " + std::to_string(mode));
            const MemoryRun fromDrops = runInMemory(dropped, options);
            const MemoryRun fromRepeats = runInMemory(repeated, options);
            ASSERT_EQ(fromDrops.status, 0) << fromDrops.console;
            EXPECT_EQ(fromDrops.output, fromRepeats.output);
            EXPECT_EQ(fromDrops.console.substr(fromDrops.console.find("Saving as")),
                      fromRepeats.console.substr(fromRepeats.console.find("Saving as")));
        }
    }
}

}  // namespace

namespace {

TEST(CommandLineWords, HelpAndVersion) {
    TempFolder folder("reelpack-safety");
    for (const std::string word : {"--help", "-help", "-h"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(runScript(folder, "\"$R\" " + word + " 2>errors"), 0);
        const std::vector<std::string> lines = splitLines(readText(folder.file("log")));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], "Usage: reelpack [option] myfile.avi");
        EXPECT_EQ(readText(folder.file("errors")), "");
        std::filesystem::remove(folder.file("log"));
    }
    EXPECT_EQ(runScript(folder, "\"$R\" --version"), 0);
    EXPECT_EQ(readText(folder.file("log")), "reelpack 1.0.0\nlibjpeg-turbo " + reelpack::jpegLibraryVersion() + "\n");
    std::filesystem::remove(folder.file("log"));
    // After "--" they are file names.
    EXPECT_EQ(runScript(folder, "\"$R\" -- --help"), 1);
    EXPECT_EQ(lastLines(folder, 2), (std::vector<std::string>{"Could not find the file --help",
                                                              "reelpack: cannot find --help: No such file or directory"}));
}

// The progress line appears on a terminal (a pseudo-terminal made by
// script(1)) during a run of more than a second, and is erased at the end;
// with standard error in a file nothing of it is written.
TEST(CommandLineWords, ProgressLineOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    TempFolder folder("reelpack-safety");
    // 4000 frames of 640 x 480 pixels, stored as holes in a sparse file:
    // seconds to convert, little on disk.
    reelpack::testing::writeSparseMovie(folder.file("long.avi"), 4000);
    ASSERT_EQ(runScript(folder, "export R && script -qec '\"$R\" long.avi' /dev/null > terminal"), 0)
        << readText(folder.file("log"));
    const std::string terminal = readText(folder.file("terminal"));
    EXPECT_NE(terminal.find(" of 4001, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" fps"), std::string::npos);
    EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << "the line is erased";
    EXPECT_TRUE(checkFlcFile(readFile(folder.file("long.avi.flc"))).ok());

    ASSERT_EQ(runScript(folder, "\"$R\" long.avi 2>errors"), 0);
    EXPECT_EQ(readText(folder.file("errors")), "");
    EXPECT_EQ(readText(folder.file("log")).find("fps"), std::string::npos);
}

// What a terminal shows of the progress line: never a listing line glued to
// it ("frame 50 of 201, 24%, 49.3 fps50. Copy 307200"): each showing ends
// in "clear to the end of the line" and is followed by a return to the
// line's start.  Returns how many showings there were.
std::size_t progressShowings(const std::string& terminal) {
    std::size_t showings = 0;
    for (std::size_t at = terminal.find(" fps\033[K"); at != std::string::npos;
         at = terminal.find(" fps\033[K", at + 1)) {
        ++showings;
        EXPECT_EQ(terminal.compare(at + 7, 1, "\r"), 0) << terminal.substr(at > 40 ? at - 40 : 0, 100);
    }
    return showings;
}

// Under script(1): the "-debug" listing and the progress line share the
// terminal without mixing; a count not known shows "frame N" alone.
TEST(CommandLineWords, ProgressLineStaysOutOfTheListing) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    TempFolder folder("reelpack-safety");
    reelpack::testing::writeSparseMovie(folder.file("long.avi"), 4000);
    reelpack::testing::writeSparseMovie(folder.file("uncounted.avi"), 2000, false);
    ASSERT_EQ(runScript(folder, "export R && script -qec '\"$R\" -debug long.avi' /dev/null > terminal"), 0)
        << readText(folder.file("log"));
    std::string terminal = readText(folder.file("terminal"));
    EXPECT_NE(terminal.find("\r\n4000. RLE "), std::string::npos) << "the listing is whole";
    EXPECT_GE(progressShowings(terminal), 1u) << terminal.substr(0, 2000);

    ASSERT_EQ(runScript(folder, "export R && script -qec '\"$R\" -best uncounted.avi' /dev/null > terminal"), 0)
        << readText(folder.file("log"));
    terminal = readText(folder.file("terminal"));
    EXPECT_GE(progressShowings(terminal), 1u);
    EXPECT_NE(terminal.find("\rframe "), std::string::npos);
    EXPECT_EQ(terminal.find(" of 0"), std::string::npos) << terminal.substr(0, 2000);
    EXPECT_EQ(terminal.find("100%"), std::string::npos);
}

// A signal that ends the run while the progress line stands clears it,
// then removes the temporary file as ever.
TEST(CommandLineWords, SignalClearsTheProgressLine) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    TempFolder folder("reelpack-safety");
    // "-best" takes seconds over these 4000 frames: the line is up long
    // before the run would end.
    reelpack::testing::writeSparseMovie(folder.file("long.avi"), 4000);
    const std::string script =
        "export R && (script -qec '\"$R\" -best long.avi & echo $! > pid; wait' /dev/null > terminal &) && "
        "for i in $(seq 600); do grep -q fps terminal 2>/dev/null && break; sleep 0.05; done && "
        "kill -TERM $(cat pid) && while kill -0 $(cat pid) 2>/dev/null; do sleep 0.05; done && sleep 0.2";
    ASSERT_EQ(runScript(folder, script), 0) << readText(folder.file("log"));
    const std::string terminal = readText(folder.file("terminal"));
    ASSERT_GE(progressShowings(terminal), 1u) << terminal;
    EXPECT_EQ(terminal.substr(terminal.rfind(" fps\033[K") + 7), "\r\033[K") << "cleared, and nothing after it";
    EXPECT_EQ(namesBesideLog(folder), (std::set<std::string>{"long.avi", "pid", "terminal"}));
}

}  // namespace
