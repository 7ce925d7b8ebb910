// The command line and the run sequence: real files in a fresh folder, run
// through runReelpack() in-process, and a few runs of the program itself to
// prove the exit statuses reach the shell.
//
// Where a run reaches the header walk, its listing is compared with the
// listing of the same bytes walked in memory (runOnStreams), so these tests
// prove what the command line adds (banner, file names, messages, files on
// disk) and that the file input reads like the memory one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "base/console.h"
#include "io/filelayer.h"
#include "run/reelpack.h"
#include "testfiles.h"

namespace reelpack {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::splitLines;
using Lines = std::vector<std::string>;

Lines operator+(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const Lines kUsage = {
    "Usage: reelpack [option] myfile.avi",
    "",
    "Options:",
    "\t-debug : Lists frame method and sizes",
    "\t-best : ",   // the extra options: only their start is fixed
    "\t-delta : ",
    "\t-global : ",
    "\t-dither : ",
    "\t-fli : ",
    "\t-fps RATE : ",
    "\t-o NAME : ",
    "\t-palette FILE : ",
    "\t-reserve LIST : ",
    "\t-transparent INDEX : ",
    "\t-key RRGGBB : ",
    "\t--help : ",
    "\t-- : ",
    "",
    "Avi should be uncompressed or MSVC encoded and the width divisble by 4.",
    "Reads ",  // the forms read
    "\tffmpeg -i IN -c:v rawvideo -pix_fmt bgr24 -f avi - | reelpack -o OUT.flc -",
};

// The usage lines whose start only is fixed.
bool usagePrefixOnly(std::size_t line) { return (line >= 4 && line <= 16) || line == 19; }

// A movie the program converts: 8 x 4 "DIB ", two frames.
Bytes convertibleMovie() {
    testing::MovieRecipe movie;
    movie.frames = {Bytes(8 * 4 * 3, 0x20), Bytes(8 * 4 * 3, 0xC0)};
    return testing::buildAvi(movie);
}

Bytes unsupportedMovie() {
    testing::MovieRecipe movie;
    movie.handler = "xvid";
    movie.frames = {Bytes(8 * 4 * 3, 0x20)};
    return testing::buildAvi(movie);
}

// A RIFF header and a JUNK chunk that claims 4 GiB - 1 bytes: the skip
// lands far past the end of the file.
Bytes hugeJunk() {
    Bytes file{'R', 'I', 'F', 'F'};
    testing::appendU32(file, 12);
    for (char c : std::string("AVI JUNK")) file.push_back(static_cast<std::uint8_t>(c));
    testing::appendU32(file, 0xFFFFFFFFu);
    return file;
}

struct RunResult {
    int status = -1;
    Lines lines;  // after the banner and the rule
};

// The listing of the same bytes run in memory, from the RIFF header on.
Lines memoryRun(const Bytes& file, const std::string& outputName, Options options = {}) {
    MemoryInput in(file);
    MemoryOutputTarget target(outputName);
    Console console(nullptr, true);
    runOnStreams(in, target, options, console);
    return splitLines(console.kept());
}

Bytes memoryOutput(const Bytes& file) {
    MemoryInput in(file);
    MemoryOutputTarget target;
    Console console(nullptr, true);
    runOnStreams(in, target, Options{}, console);
    return target.bytes();
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        put("movie.avi", convertibleMovie());
        put("movie", convertibleMovie());
        put("xvid.avi", unsupportedMovie());
        put("short.avi", Bytes{'R', 'I', 'F', 'F'});
        put("huge.avi", hugeJunk());
        fs::create_directory(folder_.path() / "sub");
        before_ = folder_.names();
    }

    std::string path(const std::string& name) const { return folder_.file(name); }

    void put(const std::string& name, const Bytes& bytes) const { testing::writeFile(folder_.file(name), bytes); }

    Bytes contents(const std::string& name) const { return testing::readFile(folder_.file(name)); }

    // Arguments starting with "@" name a file in the folder.
    std::string expand(const std::string& text) const {
        return !text.empty() && text[0] == '@' ? path(text.substr(1)) : text;
    }

    RunResult run(const Lines& arguments) const {
        Lines expanded;
        for (const std::string& argument : arguments) expanded.push_back(expand(argument));
        Console console(nullptr, true);
        RunResult result;
        result.status = runReelpack(expanded, console);
        Lines lines = splitLines(console.kept());
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() < 2) return result;
        EXPECT_EQ(lines[0].rfind("Reelpack ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], std::string(55, '-'));
        result.lines.assign(lines.begin() + 2, lines.end());
        return result;
    }

    // "In: " and "Out: " for a file of the folder, then its listing in memory.
    Lines reached(const std::string& name, Options options = {}) const {
        const std::string output = path(name) + ".flc";
        return Lines{"In: " + path(name), "Out: " + output} +
               memoryRun(contents(name), output, options);
    }

    testing::TempFolder folder_{"reelpack-cli"};
    std::set<std::string> before_;
};

// ---- runs that end before anything is written ----

struct EarlyEnd {
    std::string name;
    Lines arguments;
    // The lines after the rule; "@name" stands for the file's path.
    Lines lines;
    int status;
};

void PrintTo(const EarlyEnd& c, std::ostream* out) { *out << c.name; }

class EarlyEndTable : public CommandLine, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(EarlyEndTable, PrintsItsLinesAndLeavesTheFolderAsItWas) {
    const EarlyEnd& c = GetParam();
    const RunResult result = run(c.arguments);
    Lines expected;
    for (const std::string& line : c.lines) {
        const auto at = line.find('@');
        expected.push_back(at == std::string::npos ? line : line.substr(0, at) + expand(line.substr(at)));
    }
    if (c.lines == kUsage) {
        // The extra option lines: fixed start, free wording.
        ASSERT_EQ(result.lines.size(), kUsage.size());
        for (std::size_t i = 0; i < kUsage.size(); ++i) {
            if (usagePrefixOnly(i)) EXPECT_EQ(result.lines[i].rfind(kUsage[i], 0), 0u) << result.lines[i];
            else EXPECT_EQ(result.lines[i], kUsage[i]);
        }
    } else {
        EXPECT_EQ(result.lines, expected);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(folder_.names(), before_);
}

const std::string kNoCode = "\xFF\xFF\xFF\xFF";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, EarlyEndTable,
    ::testing::Values(
        EarlyEnd{"NoArguments", {}, kUsage, kStatusUsage},
        // Argument 0 alone, even when it names a movie: nothing is read or written.
        EarlyEnd{"ArgumentZeroAlone", {"@movie.avi"}, kUsage, kStatusUsage},
        EarlyEnd{"DebugAlone", {"reelpack", "-debug"}, {"Could not find the file "}, kStatusFailed},
        // "" does not begin with "-": it is a name, and replaces the movie's.
        EarlyEnd{"EmptyArgumentIsAName", {"reelpack", "@movie.avi", ""}, {"Could not find the file "}, kStatusFailed},
        EarlyEnd{"MissingFile", {"reelpack", "@missing.avi"}, {"Could not find the file @missing.avi"}, kStatusFailed},
        EarlyEnd{"SecondNameWins", {"reelpack", "@movie.avi", "@missing.avi"},
                 {"Could not find the file @missing.avi"}, kStatusFailed},
        EarlyEnd{"NameSpelledLikeArgumentZeroIsSkipped", {"@movie.avi", "@movie.avi"}, {"Could not find the file "},
                 kStatusFailed},
        EarlyEnd{"Directory", {"reelpack", "@sub"},
                 {"In: @sub", "Out: @sub.flc", "Exception caught opening input file!"}, kStatusFailed},
        EarlyEnd{"ShorterThanRiffHeader", {"reelpack", "@short.avi"},
                 {"In: @short.avi", "Out: @short.avi.flc", "+ Unknown " + kNoCode + " Size:0", "Panic Exit!",
                  "Unsupported compression [" + kNoCode + "], video must be uncompressed DIB or MSVC."},
                 kStatusFailed},
        // A skip far past the end of a real file is no error.
        EarlyEnd{"HugeJunkSkippedPastTheEnd", {"reelpack", "@huge.avi"},
                 {"In: @huge.avi", "Out: @huge.avi.flc", "+ Junk 4294967295", "+ Junk 0", "Panic Exit!",
                  "Unsupported compression [" + kNoCode + "], video must be uncompressed DIB or MSVC."},
                 kStatusFailed}),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) { return info.param.name; });

TEST_F(CommandLine, UnsupportedCodecEndsWithTheWalksMessageAndWritesNothing) {
    const RunResult result = run({"reelpack", "@xvid.avi"});
    EXPECT_EQ(result.lines, reached("xvid.avi"));
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), "Unsupported compression [XVID], video must be uncompressed DIB or MSVC.");
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(folder_.names(), before_);
}

TEST_F(CommandLine, UnreadableFileCannotBeOpened) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ASSERT_EQ(::chmod(path("movie.avi").c_str(), 0), 0);
    const RunResult result = run({"reelpack", "@movie.avi"});
    EXPECT_EQ(result.lines, (Lines{"In: " + path("movie.avi"), "Out: " + path("movie.avi.flc"),
                                   "Exception caught opening input file!"}));
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(folder_.names(), before_);
}

// ---- runs that convert ----

struct Converting {
    std::string name;
    Lines arguments;
    std::string input;  // the file the run must convert
    bool debug;
};

void PrintTo(const Converting& c, std::ostream* out) { *out << c.name; }

class ConvertingTable : public CommandLine, public ::testing::WithParamInterface<Converting> {};

TEST_P(ConvertingTable, ConvertsTheRightFileUnderTheRightName) {
    const Converting& c = GetParam();
    const RunResult result = run(c.arguments);
    Options options;
    options.debugMode = c.debug;
    EXPECT_EQ(result.lines, reached(c.input, options));
    EXPECT_EQ(result.status, kStatusConverted);

    const std::string output = c.input + ".flc";
    std::set<std::string> expected = before_;
    expected.insert(output);
    EXPECT_EQ(folder_.names(), expected);  // the output and no temporary file beside it
    EXPECT_EQ(contents(output), memoryOutput(contents(c.input)));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ConvertingTable,
    ::testing::Values(
        Converting{"Plain", {"reelpack", "@movie.avi"}, "movie.avi", false},
        Converting{"NoExtensionGivesDotFlc", {"reelpack", "@movie"}, "movie", false},
        Converting{"DebugBeforeTheName", {"reelpack", "-debug", "@movie.avi"}, "movie.avi", true},
        Converting{"DebugAfterTheName", {"reelpack", "@movie.avi", "-debug"}, "movie.avi", true},
        Converting{"CapitalisedOptionIgnored", {"reelpack", "-DEBUG", "@movie.avi"}, "movie.avi", false},
        Converting{"UnknownOptionsIgnored", {"reelpack", "-x", "-", "--debug", "@movie.avi", "-debugx"}, "movie.avi",
                   false},
        Converting{"SecondNameWins", {"reelpack", "@missing.avi", "@movie.avi"}, "movie.avi", false},
        // A name spelled like argument 0 is skipped wherever it stands.
        Converting{"NameLikeArgumentZeroSkipped", {"@xvid.avi", "@movie.avi", "@xvid.avi"}, "movie.avi", false}),
    [](const ::testing::TestParamInfo<Converting>& info) { return info.param.name; });

TEST_F(CommandLine, DebugListsEveryFrameAndTheRingFrame) {
    const RunResult plain = run({"reelpack", "@movie.avi"});
    fs::remove(folder_.path() / "movie.avi.flc");
    const RunResult debug = run({"reelpack", "-debug", "@movie.avi"});
    EXPECT_GT(debug.lines.size(), plain.lines.size());
    EXPECT_NE(std::find(debug.lines.begin(), debug.lines.end(), "Ring/Loop Frame:"), debug.lines.end());
    EXPECT_EQ(std::find(plain.lines.begin(), plain.lines.end(), "Ring/Loop Frame:"), plain.lines.end());
}

// ---- the program itself ----

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

class Program : public CommandLine {
protected:
    ProgramRun runProgram(const Lines& arguments) const {
        std::string command = "'" REELPACK_BINARY "'";
        for (const std::string& argument : arguments) command += " '" + expand(argument) + "'";
        const fs::path out = folder_.path() / "sub" / "stdout";
        const fs::path err = folder_.path() / "sub" / "stderr";
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        ProgramRun result;
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = testing::readText(out);
        result.err = testing::readText(err);
        return result;
    }

    std::string inProcess(const Lines& arguments) const {
        Lines expanded;
        for (const std::string& argument : arguments) expanded.push_back(expand(argument));
        Console console(nullptr, true);
        runReelpack(expanded, console);
        return console.kept();
    }
};

TEST_F(Program, ExitStatusesReachTheShell) {
    struct Case {
        Lines arguments;
        int status;
        std::string reason;  // standard error's one line, its start ("@name" for the file's path)
    };
    const Case cases[] = {
        {{}, 2, ""},
        {{"@missing.avi"}, 1, "reelpack: cannot find @missing.avi: No such file or directory"},
        {{"@xvid.avi"}, 1, "reelpack: @xvid.avi is coded as [XVID], which reelpack does not read"},
        {{"@sub"}, 1, "reelpack: cannot read @sub: Is a directory"},
        {{"-debug", "@movie.avi"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(no arguments)") : c.arguments.back());
        const ProgramRun result = runProgram(c.arguments);
        EXPECT_EQ(result.status, c.status);
        const auto at = c.reason.find('@');
        const std::string reason = at == std::string::npos ? c.reason
                                   : c.reason.substr(0, at) + expand(c.reason.substr(at, c.reason.find(' ', at) - at)) +
                                         c.reason.substr(c.reason.find(' ', at));
        EXPECT_EQ(result.err.rfind(reason, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), reason.empty() ? 0 : 1) << result.err;
        EXPECT_EQ(fs::exists(folder_.path() / "movie.avi.flc"), c.status == 0);
        fs::remove(folder_.path() / "movie.avi.flc");
        // The program prints exactly what the run prints in-process.  (Its
        // argument 0 is its own path, which names no file here.)
        Lines inProcessArguments{REELPACK_BINARY};
        inProcessArguments.insert(inProcessArguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(result.out, inProcess(inProcessArguments));
        fs::remove(folder_.path() / "movie.avi.flc");
    }
}

}  // namespace
}  // namespace reelpack
