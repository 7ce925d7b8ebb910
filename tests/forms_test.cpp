// The uncompressed forms ffmpeg writes today, Video 1 under its other names,
// Cinepak, Microsoft RLE and 8-bit Video 1, end to end: ffmpeg makes each
// movie (its own AVI writer, not the project's; for the codecs ffmpeg cannot
// write, the project's writer codes ffmpeg's frames), the real program
// converts it, from a file or through a pipe, and ffmpeg plays the FLC file
// back.  Every frame and the ring frame must be
// ffmpeg's own decoding of the AVI: exactly, for palettised movies (their
// palette and pixel values are kept), and reduced to the 3-3-2 palette for
// the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "ffmpegtest.h"
#include "flccheck.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::readFile;
using avi::runCommand;

struct FormCase {
    const char* name;
    std::vector<std::string> encoding;  // ffmpeg's output options for the video
    bool sound = false;
    bool palettised = false;  // the FLC keeps the movie's colours exactly
    bool piped = false;       // ffmpeg writes to a pipe, reelpack reads standard input
    const char* filter = nullptr;
    int width = 64, height = 48, frames = 6;
    const char* makeavi = nullptr;  // the project's writer makes the movie from ffmpeg's frames (ffmpeg writes no such codec)
};

const FormCase kForms[] = {
    {"Bgr24WithSound", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, true},
    {"Bgra", {"-c:v", "rawvideo", "-pix_fmt", "bgra"}},
    {"Rgb555", {"-c:v", "rawvideo", "-pix_fmt", "rgb555le"}},
    {"Pal8OnePalette", {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, false, true, false,
     "split[a][b];[b]palettegen=max_colors=200[p];[a][p]paletteuse=dither=none"},
    {"Pal8PalettePerFrame", {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, false, true, false,
     "split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1:dither=none"},
    {"Bgr24Piped", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, true, false, true},
    {"Video1Piped", {"-c:v", "msvideo1"}, false, false, true},
    {"Video1AsCram", {"-c:v", "msvideo1", "-tag:v", "CRAM"}},
    {"Bgr24Wide", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, false, false, false, nullptr, 320, 200, 3},
    {"Cinepak", {"-c:v", "cinepak"}, false, false, false, nullptr, 96, 64, 8},
    {"CinepakWithSoundKeyEveryThird", {"-c:v", "cinepak", "-g", "3"}, true, false, false, nullptr, 160, 120, 8},
    {"CinepakPiped", {"-c:v", "cinepak"}, false, false, true, nullptr, 64, 48, 5},
    {"MicrosoftRle8", {}, false, true, false, nullptr, 64, 48, 6, "rle8"},
    {"MicrosoftRle4", {}, false, true, false, nullptr, 60, 40, 6, "rle4"},
    {"Video1EightBit", {}, false, true, false, nullptr, 64, 48, 6, "msvc8"},
};

class Forms : public avi::FfmpegTest, public ::testing::WithParamInterface<FormCase> {
protected:
    Forms() : FfmpegTest("reelpack-forms") {}

    // ffmpeg's arguments that make the movie, writing to target.
    std::vector<std::string> movieArguments(const FormCase& c, const std::string& target) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        // The source ends after the movie's frames, so that palettegen (which
        // reads the whole stream before its palette comes out) finishes.
        const std::string duration = std::to_string(c.frames / 10.0);
        std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                              "testsrc2=size=" + size + ":rate=10:duration=" + duration};
        if (c.sound) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(c.frames)});
        if (c.filter != nullptr) arguments.insert(arguments.end(), {"-vf", c.filter});
        arguments.insert(arguments.end(), c.encoding.begin(), c.encoding.end());
        if (c.sound) arguments.insert(arguments.end(), {"-c:a", "pcm_s16le", "-ac", "1", "-shortest"});
        arguments.insert(arguments.end(), {"-f", "avi", target});
        return arguments;
    }

    // Runs a shell pipeline; returns its status.
    int shell(const std::string& script) { return runCommand({"bash", "-o", "pipefail", "-c", script}, log_); }
};

TEST_P(Forms, EveryFrameAndTheRingFrameAsFfmpegDecodesTheMovie) {
    const FormCase& c = GetParam();
    const std::string movie = folder_.file("movie.avi");
    if (c.makeavi != nullptr) {
        const std::string frames = folder_.file("frames.bgr24");
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i",
                          "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=10",
                          "-frames:v", std::to_string(c.frames), "-f", "rawvideo", "-pix_fmt", "bgr24", frames}),
                  0)
            << readLog();
        ASSERT_EQ(runCommand({REELPACK_BUILD_DIR "/makeavi", c.makeavi, std::to_string(c.width),
                              std::to_string(c.height), "10", frames, movie, "--key", "4"},
                             log_),
                  0)
            << readLog();
    } else {
        ASSERT_EQ(ffmpeg(movieArguments(c, movie)), 0) << readLog();
    }
    const Bytes source = decode(movie);
    const std::size_t frameBytes = static_cast<std::size_t>(c.width * c.height * 3);
    ASSERT_EQ(source.size(), frameBytes * static_cast<std::size_t>(c.frames)) << readLog();
    Bytes expected = source;
    expected.insert(expected.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    if (!c.palettised) avi::reduceToPalette(expected);

    for (const std::string mode : {"-debug", "-delta"}) {
        SCOPED_TRACE(mode);
        const std::string flc = folder_.file("movie" + mode + ".flc");
        if (c.piped) {
            std::string script = "ffmpeg -nostdin -v error";
            for (const std::string& word : movieArguments(c, "-")) script += " '" + word + "'";
            script += " | '" REELPACK_BINARY "' " + mode + " -o '" + flc + "' -";
            ASSERT_EQ(shell(script), 0) << readLog();
        } else {
            ASSERT_EQ(runCommand({REELPACK_BINARY, mode, "-o", flc, movie}, log_), 0) << readLog();
        }
        const auto report = avi::checkFlcFile(readFile(flc));
        ASSERT_TRUE(report.ok()) << report.problem;
        EXPECT_EQ(report.frameCount, static_cast<std::uint32_t>(c.frames + 1));
        EXPECT_TRUE(avi::sameFrames(decode(flc), expected, c.width, c.height));
    }
}

// "-best" has nothing to add to a palettised movie: the same file, and a
// line that says so.
TEST_F(Forms, BestColourLeavesAPalettisedMovieAsItIs) {
    const std::string movie = folder_.file("movie.avi");
    ASSERT_EQ(ffmpeg(movieArguments(kForms[4], movie)), 0) << readLog();
    ASSERT_EQ(runCommand({REELPACK_BINARY, "-o", folder_.file("plain.flc"), movie}, log_), 0) << readLog();
    ASSERT_EQ(runCommand({REELPACK_BINARY, "-best", "-o", folder_.file("best.flc"), movie}, log_), 0) << readLog();
    EXPECT_EQ(readFile(folder_.file("plain.flc")), readFile(folder_.file("best.flc")));
    EXPECT_NE(readLog().find("Best colour mode has nothing to add to 8-bit video"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Movies, Forms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// ffmpeg writes a palette-change chunk ("00pc") before every frame whose
// palette differs; the movie above must really hold them.
TEST_F(Forms, PalettePerFrameMovieHoldsPaletteChanges) {
    const std::string movie = folder_.file("movie.avi");
    ASSERT_EQ(ffmpeg(movieArguments(kForms[4], movie)), 0) << readLog();
    const Bytes file = readFile(movie);
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("00pc"), std::string::npos);
}

}  // namespace

namespace {

// A real OpenDML file: ffmpeg writes an uncompressed movie of over 1 GB as a
// first "RIFF" "AVI " part and "RIFF" "AVIX" parts after it.  Every frame is
// converted, and the pictures of the last part are the movie's.
TEST_F(Forms, MovieOverOneGigabyteFromFfmpeg) {
    const std::string movie = folder_.file("big.avi");
    const std::string flc = folder_.file("big.flc");
    const int width = 1280, height = 720, frames = 420;
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=14", "-c:v", "rawvideo",
                      "-pix_fmt", "bgr24", movie}),
              0)
        << readLog();
    ASSERT_EQ(shell("test \"$(LC_ALL=C grep -a -c AVIX '" + movie + "')\" -ge 1"), 0) << "an OpenDML file";
    ASSERT_EQ(runCommand({REELPACK_BINARY, "-o", flc, movie}, log_), 0) << readLog();
    const Bytes file = readFile(flc);
    const auto report = avi::checkFlcFile(file);
    ASSERT_TRUE(report.ok()) << report.problem;
    EXPECT_EQ(report.frameCount, static_cast<std::uint32_t>(frames + 1));
    EXPECT_EQ(avi::readU16(file, 6), frames);

    // The last 20 frames and the ring frame, against the movie's last 20
    // frames and its first.
    const auto pick = [&](const std::string& input, const std::string& selection, const std::string& name) {
        const std::string raw = folder_.file(name);
        EXPECT_EQ(ffmpeg({"-i", input, "-vf", "select='" + selection + "'", "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", raw}),
                  0)
            << readLog();
        return readFile(raw);
    };
    Bytes expected = pick(movie, "gte(n\\,400)", "last.rgb24");
    const Bytes first = pick(movie, "eq(n\\,0)", "first.rgb24");
    expected.insert(expected.end(), first.begin(), first.end());
    avi::reduceToPalette(expected);
    std::filesystem::remove(movie);
    EXPECT_TRUE(avi::sameFrames(pick(flc, "gte(n\\,400)", "shown.rgb24"), expected, width, height));
}

}  // namespace

namespace {

// "-best" works on 32-bit pixels as on 24-bit ones: the same colours give the
// same file.
TEST_F(Forms, BestColourOf32BitMovieIsThatOf24Bit) {
    std::vector<std::string> files;
    for (const std::string format : {"bgr24", "bgra"}) {
        const std::string movie = folder_.file(format + ".avi");
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "4", "-c:v", "rawvideo",
                          "-pix_fmt", format, movie}),
                  0)
            << readLog();
        ASSERT_EQ(runCommand({REELPACK_BINARY, "-best", movie}, log_), 0) << readLog();
        files.push_back(movie + ".flc");
    }
    EXPECT_EQ(readFile(files[0]), readFile(files[1]));
}

}  // namespace
