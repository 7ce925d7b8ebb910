// The program's output names and its movies that end early, run for real on
// movies ffmpeg writes: an output that is the movie itself is refused; a
// FIFO, a character device, a pipe through /dev/fd, bash's process
// substitution and "-o -" get the same bytes a regular file gets; a name
// that cannot be created (empty, a folder, in a folder that does not exist
// or cannot be written) fails before a frame is read; a movie cut short in a
// pipe says so and keeps the frames that came; of two video streams the
// first one's frames are counted; and every refusal gives one line on
// standard error that says why.
//
// The runs are bash scripts in a fresh folder: $R is the program, $F ffmpeg
// with its quiet options, $P ffmpeg's small moving test pattern.  Each
// script sends the program's standard output to "out" and its standard
// error to "err", so that the two are compared apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "ffmpegtest.h"
#include "flccheck.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
namespace fs = std::filesystem;
using avi::Bytes;
using avi::splitLines;
using Lines = std::vector<std::string>;

// The small movie most tests convert: 6 frames of 64 x 48, "DIB " as ffmpeg
// writes it (24 bits, top row first).
constexpr std::size_t kSmallFrameBytes = 64 * 48 * 3;
constexpr std::size_t kSmallFrames = 6;

// The cut movies: 10 frames of 320 x 240, each frame 230,400 bytes.
constexpr int kCutWidth = 320;
constexpr int kCutHeight = 240;
constexpr std::size_t kCutFrameBytes = 320 * 240 * 3;

const std::string kNoCode = "\xFF\xFF\xFF\xFF";
const std::string kNotAviLine = "Unsupported compression [" + kNoCode + "], video must be uncompressed DIB or MSVC.";
const std::string kCannotCreate = "Exception caught creating output file!";

// Where the movie list's chunk number `index` starts (0: the first frame's
// chunk, right after the list type "movi"); npos when the file ends first.
std::size_t chunkStart(const Bytes& file, std::size_t index) {
    const std::string text(file.begin(), file.end());
    std::size_t at = text.find("movi");
    while (at != std::string::npos && (at < 8 || text.compare(at - 8, 4, "LIST") != 0)) at = text.find("movi", at + 1);
    if (at == std::string::npos) return at;
    at += 4;
    for (std::size_t i = 0; i < index; ++i) {
        if (at + 8 > file.size()) return std::string::npos;
        const std::uint32_t size = avi::readU32(file, at + 4);
        at += 8 + size + (size & 1);
    }
    return at <= file.size() ? at : std::string::npos;
}

// Frames of played-back video, picked by number.
Bytes pickFrames(const Bytes& video, const std::vector<std::size_t>& numbers, std::size_t frameBytes) {
    Bytes picked;
    for (std::size_t number : numbers) {
        if ((number + 1) * frameBytes > video.size()) return {};
        const auto first = video.begin() + static_cast<std::ptrdiff_t>(number * frameBytes);
        picked.insert(picked.end(), first, first + static_cast<std::ptrdiff_t>(frameBytes));
    }
    return picked;
}

bool hasLine(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t linesStartingWith(const Lines& lines, const std::string& start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

class OutputNames : public avi::FfmpegTest {
protected:
    OutputNames() : FfmpegTest("reelpack-outputnames") {}

    void SetUp() override {
        FfmpegTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(script("$F $P -frames:v 6 -c:v rawvideo -pix_fmt bgr24 movie.avi"), 0) << readLog();
    }

    // Runs a bash script in the folder; returns its exit status.  Its own
    // output goes to the log.
    int script(const std::string& body) {
        const std::string full = "cd '" + folder_.path().string() + "' || exit 99\nR='" REELPACK_BINARY
                                 "'\nF='ffmpeg -nostdin -v error -y'\nP='-f lavfi -i testsrc2=size=64x48:rate=10'\n" +
                                 body;
        return avi::runCommand({"bash", "-c", full}, log_);
    }

    std::string text(const std::string& name) const { return avi::readText(folder_.file(name)); }
    Bytes bytes(const std::string& name) const { return avi::readFile(folder_.file(name)); }
    Lines out() const { return splitLines(text("out")); }
    std::string lastOut() const {
        const Lines lines = out();
        return lines.empty() ? std::string() : lines.back();
    }

    // What is in the folder, but for the log and the files the scripts keep
    // the program's output, status and standard input in.
    std::set<std::string> names() const {
        std::set<std::string> names = folder_.names();
        for (const char* kept : {"log.txt", "out", "err", "status", "in", "gate"}) names.erase(kept);
        return names;
    }

    // movie.avi converted into a regular file, and ffmpeg's playback of it.
    Bytes regularConversion() {
        EXPECT_EQ(script("\"$R\" -o regular.flc movie.avi > regular.out 2>&1"), 0) << text("regular.out");
        return bytes("regular.flc");
    }
};

// ---- the output is the input ------------------------------------------------------

// Every spelling of the movie's own file is the same device and inode:
// writing it would destroy the movie, so the run stops before anything is
// written and the folder is as it was.
TEST_F(OutputNames, OutputThatIsTheInputIsRefused) {
    fs::create_hard_link(folder_.file("movie.avi"), folder_.file("hard.avi"));
    fs::create_symlink("movie.avi", folder_.file("link.avi"));
    const Bytes movie = bytes("movie.avi");
    const std::set<std::string> before = names();
    for (const std::string output : {"movie.avi", "./movie.avi", "hard.avi", "link.avi"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(script("\"$R\" -o '" + output + "' movie.avi > out 2> err"), 1);
        EXPECT_EQ(lastOut(), kCannotCreate);
        EXPECT_EQ(text("err"), "reelpack: the output " + output + " is the input movie\n");
        EXPECT_EQ(bytes("movie.avi"), movie);
        EXPECT_EQ(names(), before);
    }
}

// ---- outputs that are streams -------------------------------------------------------

// A name that is not a regular file gets the finished file copied into it:
// the reader sees the bytes a regular file would hold.  Every reader runs
// under timeout, so a run that never opens the output cannot hang the test.
TEST_F(OutputNames, StreamOutputsGetTheBytesOfARegularFile) {
    struct Reader {
        const char* label;
        const char* script;  // writes got.flc and the program's status
        const char* shown;   // the start of the output name "Saving as" shows
        bool fifo;           // "fifo" must still be a FIFO afterwards
    };
    const Reader readers[] = {
        {"FIFO with a reader",
         "mkfifo fifo\ntimeout 30 cat fifo > got.flc &\nreader=$!\n"
         "timeout 30 \"$R\" -o fifo movie.avi > out 2> err; echo $? > status\nwait $reader",
         "fifo", true},
        {"process substitution",
         "timeout 30 \"$R\" -o >(cat > got.flc) movie.avi > out 2> err; echo $? > status\nwait $!", "/dev/fd/", false},
        {"/dev/fd/3 on a pipe",
         "{ timeout 30 \"$R\" -o /dev/fd/3 movie.avi 3>&1 > out 2> err; echo $? > status; } | cat > got.flc",
         "/dev/fd/3", false},
        // A local socket is connected to, not opened: its listener gets the file.
        {"local socket with a listener",
         "timeout 30 python3 -c \"import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind('sock')\ns.listen(1)\n"
         "open('ready','w').close()\nc=s.accept()[0]\nd=b''\nwhile True:\n b=c.recv(65536)\n if not b: break\n d+=b\n"
         "open('got.flc','wb').write(d)\" &\nreader=$!\nfor i in $(seq 300); do [ -e ready ] && break; sleep 0.05; done\n"
         "timeout 30 \"$R\" -o sock movie.avi > out 2> err; echo $? > status\nwait $reader\nrm -f ready sock",
         "sock", false},
    };
    const Bytes regular = regularConversion();
    const Bytes regularShown = decode(folder_.file("regular.flc"));
    ASSERT_EQ(regularShown.size(), (kSmallFrames + 1) * kSmallFrameBytes) << readLog();
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.label);
        fs::remove(folder_.file("got.flc"));
        ASSERT_EQ(script(reader.script), 0) << readLog();
        EXPECT_EQ(text("status"), "0\n");
        EXPECT_EQ(text("err"), "");
        EXPECT_EQ(linesStartingWith(out(), std::string("Saving as ") + reader.shown), 1u) << text("out");
        EXPECT_EQ(bytes("got.flc"), regular);
        EXPECT_TRUE(avi::sameFrames(decode(folder_.file("got.flc")), regularShown, 64, 48));
        if (reader.fifo) { EXPECT_TRUE(fs::is_fifo(folder_.file("fifo"))); }
    }
}

// A character device of our own (the null device's numbers, made in the
// test's folder): it stays a device, and the temporary file the file is
// built in goes in $TMPDIR, unnamed, so nothing is left there; a $TMPDIR
// that does not exist is named in the reason.
TEST_F(OutputNames, CharacterDeviceStaysADeviceAndNoTemporaryFileIsLeft) {
    if (script("mknod dev c 1 3 && : > dev") != 0) GTEST_SKIP() << "cannot make a working character device here";
    fs::create_directory(folder_.file("tmp"));
    const std::set<std::string> before = names();
    EXPECT_EQ(script("TMPDIR=\"$PWD/tmp\" \"$R\" -o dev movie.avi > out 2> err"), 0) << text("out") << text("err");
    EXPECT_EQ(text("err"), "");
    EXPECT_TRUE(hasLine(out(), "Saving as dev")) << text("out");
    EXPECT_TRUE(fs::is_character_file(folder_.file("dev")));
    EXPECT_TRUE(fs::is_empty(folder_.file("tmp")));
    EXPECT_EQ(names(), before);

    EXPECT_EQ(script("TMPDIR=\"$PWD/nowhere\" \"$R\" -o dev movie.avi > out 2> err"), 1);
    EXPECT_EQ(lastOut(), kCannotCreate);
    EXPECT_EQ(text("err"), "reelpack: cannot create a temporary file in " + folder_.file("nowhere") +
                               " for dev: No such file or directory\n");
    EXPECT_TRUE(fs::is_character_file(folder_.file("dev")));
    EXPECT_EQ(names(), before);
}

// "-o -": standard output holds the file and nothing else, and every line
// of the listing (the frame lines of -debug too) goes to standard error,
// the lines a run into a regular file prints on standard output.
TEST_F(OutputNames, StandardOutputHoldsOnlyTheFileAndTheListingGoesToErrors) {
    const Bytes regular = regularConversion();
    const Bytes regularShown = decode(folder_.file("regular.flc"));
    ASSERT_EQ(script("\"$R\" -debug -o listed.flc movie.avi > listing 2> listing.err"), 0) << text("listing");
    ASSERT_EQ(script("\"$R\" -debug -o - movie.avi 2> err | cat > piped.flc; echo ${PIPESTATUS[0]} > status\n"
                     "cat movie.avi | \"$R\" -o - - 2> err2 | cat > both.flc; echo ${PIPESTATUS[1]} > status2"),
              0)
        << readLog();
    EXPECT_EQ(text("status"), "0\n");
    EXPECT_EQ(text("listing.err"), "");
    EXPECT_EQ(bytes("piped.flc"), regular);
    EXPECT_TRUE(avi::sameFrames(decode(folder_.file("piped.flc")), regularShown, 64, 48));

    const Lines errors = splitLines(text("err"));
    EXPECT_TRUE(hasLine(errors, "Saving as -")) << text("err");
    EXPECT_EQ(linesStartingWith(errors, "0. Copy "), 1u) << "-debug's frame lines: " << text("err");
    Lines expected = splitLines(text("listing"));
    for (std::string& line : expected) {
        if (line == "Out: listed.flc") line = "Out: -";
        if (line == "Saving as listed.flc") line = "Saving as -";
    }
    EXPECT_EQ(errors, expected);

    // Standard input in, standard output out.
    EXPECT_EQ(text("status2"), "0\n");
    EXPECT_EQ(bytes("both.flc"), regular);
    EXPECT_TRUE(hasLine(splitLines(text("err2")), "Saving as -")) << text("err2");
}

// ---- names refused before a frame is read --------------------------------------------

struct EarlyRefusal {
    const char* label;
    std::string arguments;  // after the program's name
    bool slowPipe;          // the movie comes on standard input and stops after "movi"
    int status;
    std::string reason;  // standard error, the whole of it
};

class OutputNamesEarly : public OutputNames {
protected:
    // Runs the row and checks that the run ended with its status and reason,
    // before reading a frame, and left no file behind.
    //
    // The slow pipe: a feeder writes the movie's headers up to and including
    // the list type "movi" into a FIFO that is the program's standard input,
    // then waits on a gate FIFO.  A program that read a frame first would
    // wait until timeout ends it (status 124); its status is recorded before
    // the gate opens.
    void check(const EarlyRefusal& row) {
        SCOPED_TRACE(row.label);
        const std::size_t headers = chunkStart(bytes("movie.avi"), 0);
        ASSERT_NE(headers, std::string::npos);
        std::string run;
        if (row.slowPipe) {
            const std::string head = std::to_string(headers);
            run = "rm -f in gate\nmkfifo in gate\n{ head -c " + head + " movie.avi; read -r _ < gate; tail -c +" +
                  std::to_string(headers + 1) + " movie.avi; } > in &\nfeeder=$!\n" +
                  "timeout 30 \"$R\" " + row.arguments + " < in > out 2> err; echo $? > status\n: > gate\nwait $feeder";
        } else {
            run = "timeout 30 \"$R\" " + row.arguments + " > out 2> err; echo $? > status";
        }
        const std::set<std::string> before = names();
        script(run);
        EXPECT_EQ(text("status"), std::to_string(row.status) + "\n");
        EXPECT_EQ(text("err"), row.reason + "\n");
        const Lines lines = out();
        if (row.status == 2) {
            EXPECT_TRUE(hasLine(lines, "Usage: reelpack [option] myfile.avi")) << text("out");
        } else {
            EXPECT_EQ(lastOut(), kCannotCreate);
        }
        EXPECT_EQ(linesStartingWith(lines, "Palette entries used"), 0u) << "-global's first pass ran";
        EXPECT_EQ(names(), before);
        for (const char* folder : {"dir", "locked"}) {
            if (fs::exists(folder_.file(folder))) { EXPECT_TRUE(fs::is_empty(folder_.file(folder))) << folder; }
        }
    }
};

TEST_F(OutputNamesEarly, NamesThatCannotBeCreatedEndTheRunBeforeAFrame) {
    fs::create_directory(folder_.file("dir"));
    const EarlyRefusal rows[] = {
        {"empty name, slow pipe", "-o '' -", true, 2, "reelpack: the name after -o is empty"},
        {"folder, slow pipe", "-o dir/ -", true, 1, "reelpack: cannot create dir/: Is a directory"},
        {"missing folder, slow pipe", "-o missing/x.flc -", true, 1,
         "reelpack: cannot create missing/x.flc: No such file or directory"},
        {"missing folder, -global", "-global -debug -o missing/x.flc movie.avi", false, 1,
         "reelpack: cannot create missing/x.flc: No such file or directory"},
        {"folder, -global", "-global -debug -o dir/ movie.avi", false, 1,
         "reelpack: cannot create dir/: Is a directory"},
    };
    // -global's first pass does print the line this test looks for.
    ASSERT_EQ(script("\"$R\" -global -debug -o global.flc movie.avi > out 2> err"), 0) << text("out");
    ASSERT_EQ(linesStartingWith(out(), "Palette entries used"), 1u) << text("out");
    fs::remove(folder_.file("global.flc"));
    for (const EarlyRefusal& row : rows) check(row);
}

// Root writes into any folder, so the refusal shows only for other users.
TEST_F(OutputNamesEarly, FolderThatCannotBeWrittenEndsTheRunBeforeAFrame) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    fs::create_directory(folder_.file("locked"));
    fs::permissions(folder_.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    check({"read-only folder, slow pipe", "-o locked/x.flc -", true, 1,
           "reelpack: cannot create locked/x.flc: Permission denied"});
    check({"read-only folder, -global", "-global -debug -o locked/x.flc movie.avi", false, 1,
           "reelpack: cannot create locked/x.flc: Permission denied"});
}

// ---- movies cut short -----------------------------------------------------------------

// ffmpeg writing into a pipe cannot go back: the header's frame count stays
// 0 and the movie list's size 0xFFFFFFFF, so the movie ends where the pipe
// ends and only the reader can tell that a frame was cut.  Written into a
// regular file, the movie declares both; cut between frames in a pipe, the
// missing frames repeat the last picture.  Either way the run succeeds with
// the frames that came, says so on standard output, and gives the reason on
// standard error.
TEST_F(OutputNames, MovieCutShortKeepsTheFramesThatCame) {
    const std::string make = "$F -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 10 -c:v rawvideo -pix_fmt bgr24";
    ASSERT_EQ(script(make + " -f avi - | cat > piped.avi\n" + make + " full.avi"), 0) << readLog();
    const Bytes piped = bytes("piped.avi");
    const Bytes full = bytes("full.avi");
    const std::size_t pipedFrames = chunkStart(piped, 0);
    const std::size_t fifthFrame = chunkStart(full, 4);
    ASSERT_NE(pipedFrames, std::string::npos);
    ASSERT_NE(fifthFrame, std::string::npos);
    // The two forms: the piped movie declares nothing, the other all.
    ASSERT_EQ(avi::readU32(piped, 48), 0u) << "header frame count";
    ASSERT_EQ(avi::readU32(piped, pipedFrames - 8), 0xFFFFFFFFu) << "movie list size";
    ASSERT_EQ(avi::readU32(full, 48), 10u);
    ASSERT_NE(avi::readU32(full, chunkStart(full, 0) - 8), 0xFFFFFFFFu);
    // 1,000,000 bytes end inside frame 5 of the piped movie.
    ASSERT_GT(1000000u, chunkStart(piped, 4) + 8);
    ASSERT_LT(1000000u, chunkStart(piped, 5));

    ASSERT_EQ(script("\"$R\" -o full.flc full.avi > full.out 2>&1"), 0) << text("full.out");
    const Bytes fullShown = decode(folder_.file("full.flc"));
    ASSERT_EQ(fullShown.size(), 11 * kCutFrameBytes) << "the 10 frames and the ring frame";

    struct Cut {
        const char* label;
        std::string feed;  // the pipe into the program
        std::string warning;  // standard output's warning line; "" for none
        std::string reason;   // standard error, the whole of it
        std::vector<std::size_t> shown;  // ffmpeg's playback: frames of the full movie's
    };
    const Cut cuts[] = {
        {"piped, cut inside frame 5", "head -c 1000000 piped.avi",
         "Warning: the movie list holds only 4 frames; the movie was cut short",
         "reelpack: the movie ends inside frame 5: the input was cut short\n", {0, 1, 2, 3, 0}},
        {"declared, cut between frames 4 and 5", "head -c " + std::to_string(fifthFrame) + " full.avi",
         "Warning: the movie list holds only 4 of 10 frames; the last picture is repeated",
         "reelpack: the movie ends after frame 4, before the end its movie list declares: the input was cut short\n",
         {0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 0}},
        {"piped, whole", "cat piped.avi", "", "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.label);
        fs::remove(folder_.file("got.flc"));
        script(cut.feed + " | timeout 30 \"$R\" -o got.flc - > out 2> err; echo $? > status");
        EXPECT_EQ(text("status"), "0\n");
        EXPECT_EQ(text("err"), cut.reason);
        const Lines lines = out();
        EXPECT_EQ(linesStartingWith(lines, "Warning"), cut.warning.empty() ? 0u : 1u) << text("out");
        if (!cut.warning.empty()) { EXPECT_TRUE(hasLine(lines, cut.warning)) << text("out"); }
        const auto report = avi::checkFlcFile(bytes("got.flc"));
        EXPECT_TRUE(report.ok()) << report.problem;
        EXPECT_TRUE(avi::sameFrames(decode(folder_.file("got.flc")), pickFrames(fullShown, cut.shown, kCutFrameBytes),
                                    kCutWidth, kCutHeight));
    }
}

// ---- two video streams ----------------------------------------------------------------

// The first video stream is the one converted, and only its chunks count as
// frames: a longer second stream (25 frames against 10) adds none and is no
// reason for a warning.
TEST_F(OutputNames, LongerSecondVideoStreamAddsNoFrames) {
    ASSERT_EQ(script("$F -f lavfi -i testsrc2=size=64x48:rate=10:d=1 -f lavfi -i testsrc=size=64x48:rate=10:d=2.5 "
                     "-map 0 -map 1 -c:v rawvideo -pix_fmt bgr24 two.avi\n"
                     "$F -f lavfi -i testsrc2=size=64x48:rate=10:d=1 -c:v rawvideo -pix_fmt bgr24 one.avi"),
              0)
        << readLog();
    ASSERT_EQ(script("\"$R\" one.avi > one.out 2>&1"), 0) << text("one.out");
    EXPECT_EQ(script("\"$R\" two.avi > out 2> err"), 0) << text("out") << text("err");
    EXPECT_EQ(text("err"), "");
    EXPECT_EQ(linesStartingWith(out(), "Warning"), 0u) << text("out");
    const auto report = avi::checkFlcFile(bytes("two.avi.flc"));
    EXPECT_TRUE(report.ok()) << report.problem;
    EXPECT_EQ(report.frameCount, 11u) << "10 frames and the ring frame";
    EXPECT_TRUE(avi::sameFrames(decode(folder_.file("two.avi.flc")), decode(folder_.file("one.avi.flc")), 64, 48));
}

// ---- refusals -------------------------------------------------------------------------

struct Refusal {
    const char* label;
    std::string make;       // script that makes the input
    std::string arguments;  // after the program's name
    int status;
    std::string lastOut;   // standard output's last line
    std::string reason;    // standard error's one line, or its start
    bool wholeReason;      // reason is the whole line
    std::string contains;  // more that the line holds
    std::string output;    // the file a run that goes on writes; "" when none may appear
};

// The way out the program names for a codec it does not read.
std::string convertHint() { return "ffmpeg -i clip.avi -c:v rawvideo -pix_fmt bgr24 -f avi - | reelpack -o"; }

Refusal codec(const char* label, const std::string& encoder, const std::string& code) {
    return {label,
            "$F $P -frames:v 3 " + encoder + " clip.avi",
            "clip.avi",
            1,
            "Unsupported compression [" + code + "], video must be uncompressed DIB or MSVC.",
            "reelpack: clip.avi is coded as [" + code + "], which reelpack does not read",
            false,
            convertHint(),
            ""};
}

const Refusal kRefusals[] = {
    {"Mp4", "$F $P -frames:v 3 -c:v mpeg4 clip.mp4", "clip.mp4", 1, kNotAviLine, "reelpack: clip.mp4 is not an AVI file",
     true, "", ""},
    {"TextFile", "printf 'not a movie\\n' > notes.txt", "notes.txt", 1, kNotAviLine,
     "reelpack: notes.txt is not an AVI file", true, "", ""},
    {"EmptyFile", ": > empty.avi", "empty.avi", 1, kNotAviLine, "reelpack: empty.avi is not an AVI file", true, "", ""},
    {"EmptyStandardInput", ": > empty", "-o x.flc - < empty", 1, kNotAviLine,
     "reelpack: standard input is not an AVI file", true, "", ""},
    {"SoundOnly", "$F -f lavfi -i sine=d=0.3 -c:a pcm_s16le sound.avi", "sound.avi", 1, kNotAviLine,
     "reelpack: sound.avi has no video stream", true, "", ""},
    {"CutInsideHeaders", "head -c 600 movie.avi > headers.avi", "headers.avi", 1, "Panic Exit!",
     "reelpack: headers.avi ends inside its headers", true, "", ""},
    codec("Zmbv", "-c:v zmbv", "ZMBV"),
    codec("H264", "-c:v libx264", "H264"),
    codec("Xvid", "-c:v mpeg4 -vtag XVID", "XVID"),
    codec("Divx", "-c:v mpeg4 -vtag DIVX", "DIVX"),
    codec("Fmp4", "-c:v mpeg4", "FMP4"),
    codec("Hfyu", "-c:v huffyuv", "HFYU"),
    codec("Ffv1", "-c:v ffv1", "FFV1"),
    codec("I420", "-c:v rawvideo -pix_fmt yuv420p", "I420"),
    codec("Yuy2", "-c:v rawvideo -pix_fmt yuyv422", "YUY2"),
    {"OnlyAnOption", "", "-debug", 1, "Could not find the file ", "reelpack: no movie named (reelpack --help)", true, "",
     ""},
    {"OnlyAnOutput", "", "-o x.flc", 1, "Could not find the file ", "reelpack: no movie named (reelpack --help)", true,
     "", ""},
    {"OnlyAHyphen", "", "-", 1, "Could not find the file ", "reelpack: no movie named (reelpack --help)", true, "", ""},
    {"UnknownOptionGoesOn", "", "-dleta movie.avi", 0, "Saving as movie.avi.flc",
     "reelpack: unknown option -dleta ignored", true, "", "movie.avi.flc"},
};

class OutputNamesRefusal : public OutputNames, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OutputNamesRefusal, SaysWhyInOneLine) {
    const Refusal& row = GetParam();
    if (!row.make.empty()) { ASSERT_EQ(script(row.make), 0) << readLog(); }
    const std::set<std::string> before = names();
    EXPECT_EQ(script("\"$R\" " + row.arguments + " > out 2> err"), row.status) << text("out") << text("err");
    EXPECT_EQ(lastOut(), row.lastOut) << text("out");
    const std::string err = text("err");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (row.wholeReason) {
        EXPECT_EQ(err, row.reason + "\n");
    } else {
        EXPECT_EQ(err.rfind(row.reason, 0), 0u) << err;
    }
    if (!row.contains.empty()) { EXPECT_NE(err.find(row.contains), std::string::npos) << err; }

    std::set<std::string> expected = before;
    if (!row.output.empty()) {
        expected.insert(row.output);
        const auto report = avi::checkFlcFile(bytes(row.output));
        EXPECT_TRUE(report.ok()) << report.problem;
        EXPECT_EQ(report.frameCount, kSmallFrames + 1);
    }
    EXPECT_EQ(names(), expected);
}

INSTANTIATE_TEST_SUITE_P(OutputNames, OutputNamesRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

}  // namespace
