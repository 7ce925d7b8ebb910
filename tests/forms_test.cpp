// Every form read, end to end: the uncompressed forms ffmpeg writes today,
// Video 1 under its names, with and without sound (odd-sized sound chunks
// too), Cinepak, Microsoft RLE and 8-bit Video 1.  Each row says who made
// the movie: ffmpeg's own AVI writer, or, for the codecs ffmpeg does not
// write and for rows stored top row first, the project's writer coding
// ffmpeg's frames.  The real program converts it, from a file or through a
// pipe, and ffmpeg plays the FLC file back.  Every frame and the ring frame
// must be ffmpeg's own decoding of the AVI: exactly, for palettised movies
// (their palette and pixel values are kept), and reduced to the 3-3-2
// palette for the others.
//
// ffmpeg's FLC decoder ignores the header's frame count and shows every frame
// in the file, so a movie of F frames plays back as F + 1 pictures: the last
// one is the ring frame.
#include <gtest/gtest.h>

#include <algorithm>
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

// Who wrote the movie: ffmpeg's own AVI writer, or the project's writer
// (tools/makeavi) from ffmpeg's frames, for the codecs ffmpeg does not write
// and for layouts it does not make (rows stored top row first).
enum class Maker { ffmpeg, makeavi };

// The sound beside the video: none, 16-bit PCM, or 8-bit PCM in chunks of
// 333 bytes, each with a pad byte after it.
enum class Sound { none, pcm16, oddChunks };

struct FormCase {
    const char* name;
    Maker maker;
    std::vector<std::string> encoding;  // ffmpeg's output options for the video, or makeavi's codec and options
    Sound sound = Sound::none;
    bool palettised = false;  // the FLC keeps the movie's colours exactly
    bool piped = false;       // ffmpeg writes to a pipe, reelpack reads standard input
    const char* filter = nullptr;
    int width = 64, height = 48, frames = 6, fps = 10;
};

const FormCase kForms[] = {
    {"Bgr24WithSound", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, Sound::pcm16},
    {"Bgra", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "bgra"}},
    {"Rgb555", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "rgb555le"}},
    {"Pal8OnePalette", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, Sound::none, true, false,
     "split[a][b];[b]palettegen=max_colors=200[p];[a][p]paletteuse=dither=none"},
    {"Pal8PalettePerFrame", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, Sound::none, true, false,
     "split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1:dither=none"},
    {"Bgr24Piped", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, Sound::pcm16, false, true},
    {"Video1Piped", Maker::ffmpeg, {"-c:v", "msvideo1"}, Sound::none, false, true},
    {"Video1AsCram", Maker::ffmpeg, {"-c:v", "msvideo1", "-tag:v", "CRAM"}},
    {"Bgr24Wide", Maker::ffmpeg, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, Sound::none, false, false, nullptr, 320, 200, 3},
    {"Cinepak", Maker::ffmpeg, {"-c:v", "cinepak"}, Sound::none, false, false, nullptr, 96, 64, 8},
    {"CinepakWithSoundKeyEveryThird", Maker::ffmpeg, {"-c:v", "cinepak", "-g", "3"}, Sound::pcm16, false, false, nullptr,
     160, 120, 8},
    {"CinepakPiped", Maker::ffmpeg, {"-c:v", "cinepak"}, Sound::none, false, true, nullptr, 64, 48, 5},
    {"MsvcFromFfmpeg", Maker::ffmpeg, {"-c:v", "msvideo1"}, Sound::none, false, false, nullptr, 160, 120, 6, 12},
    {"MsvcFromFfmpegWithSound", Maker::ffmpeg, {"-c:v", "msvideo1"}, Sound::pcm16, false, false, nullptr, 64, 48, 5},
    {"MsvcFromFfmpegWithOddSoundChunks", Maker::ffmpeg, {"-c:v", "msvideo1"}, Sound::oddChunks, false, false, nullptr,
     64, 48, 5},
    {"MicrosoftRle8", Maker::makeavi, {"rle8", "--key", "4"}, Sound::none, true},
    {"MicrosoftRle4", Maker::makeavi, {"rle4", "--key", "4"}, Sound::none, true, false, nullptr, 60, 40, 6},
    {"Video1EightBit", Maker::makeavi, {"msvc8", "--key", "4"}, Sound::none, true},
    {"DibFromMakeavi", Maker::makeavi, {"dib"}, Sound::none, false, false, nullptr, 64, 48, 5},
    {"DibFromMakeaviWithSound", Maker::makeavi, {"dib"}, Sound::pcm16, false, false, nullptr, 96, 64, 6, 12},
    {"DibTopDownFromMakeavi", Maker::makeavi, {"dib", "--top-down"}, Sound::none, false, false, nullptr, 64, 48, 4},
};

bool isVideo1(const FormCase& c) {
    return c.maker == Maker::ffmpeg && std::find(c.encoding.begin(), c.encoding.end(), "msvideo1") != c.encoding.end();
}

class Forms : public avi::FfmpegTest, public ::testing::WithParamInterface<FormCase> {
protected:
    Forms() : FfmpegTest("reelpack-forms") {}

    std::string tone(const FormCase& c) const {
        return std::string("sine=frequency=440:sample_rate=8000") +
               (c.sound == Sound::oddChunks ? ":samples_per_frame=333" : "");
    }

    // ffmpeg's arguments that make the movie, writing to target.
    std::vector<std::string> movieArguments(const FormCase& c, const std::string& target) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        // The source ends after the movie's frames, so that palettegen (which
        // reads the whole stream before its palette comes out) finishes.
        const std::string duration = std::to_string(static_cast<double>(c.frames) / c.fps);
        std::vector<std::string> arguments = {
            "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(c.fps) + ":duration=" + duration};
        if (c.sound != Sound::none) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", tone(c)});
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(c.frames)});
        if (c.filter != nullptr) arguments.insert(arguments.end(), {"-vf", c.filter});
        arguments.insert(arguments.end(), c.encoding.begin(), c.encoding.end());
        if (c.sound != Sound::none) {
            arguments.insert(arguments.end(),
                             {"-c:a", c.sound == Sound::oddChunks ? "pcm_u8" : "pcm_s16le", "-ac", "1", "-shortest"});
        }
        arguments.insert(arguments.end(), {"-f", "avi", target});
        return arguments;
    }

    // The project's writer codes ffmpeg's frames (and sound) as the case asks.
    void makeWithMakeavi(const FormCase& c, const std::string& movie) {
        const std::string frames = folder_.file("frames.bgr24");
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i",
                          "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                              ":rate=" + std::to_string(c.fps),
                          "-frames:v", std::to_string(c.frames), "-f", "rawvideo", "-pix_fmt", "bgr24", frames}),
                  0)
            << readLog();
        std::vector<std::string> command = {REELPACK_BUILD_DIR "/makeavi", c.encoding[0], std::to_string(c.width),
                                            std::to_string(c.height), std::to_string(c.fps), frames, movie};
        command.insert(command.end(), c.encoding.begin() + 1, c.encoding.end());
        if (c.sound != Sound::none) {
            const std::string samples = folder_.file("sound.s16le");
            ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", tone(c) + ":duration=2", "-f", "s16le", "-ac", "1", samples}), 0)
                << readLog();
            command.insert(command.end(), {"--audio", samples, "--rate", "8000", "--channels", "1"});
        }
        ASSERT_EQ(runCommand(command, log_), 0) << readLog();
    }

    // Runs a shell pipeline; returns its status.
    int shell(const std::string& script) { return runCommand({"bash", "-o", "pipefail", "-c", script}, log_); }
};

TEST_P(Forms, EveryFrameAndTheRingFrameAsFfmpegDecodesTheMovie) {
    const FormCase& c = GetParam();
    const std::string movie = folder_.file("movie.avi");
    if (c.maker == Maker::makeavi) {
        makeWithMakeavi(c, movie);
    } else {
        ASSERT_EQ(ffmpeg(movieArguments(c, movie)), 0) << readLog();
    }
    if (c.sound == Sound::oddChunks) {
        const std::vector<std::uint32_t> sizes = avi::movieChunkSizes(readFile(movie), "01wb");
        EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](std::uint32_t size) { return size % 2 == 1; }));
    }
    const Bytes source = decode(movie);
    const std::size_t frameBytes = static_cast<std::size_t>(c.width * c.height * 3);
    ASSERT_EQ(source.size(), frameBytes * static_cast<std::size_t>(c.frames)) << readLog();
    if (isVideo1(c)) {
        // The codec's colours have 5 bits; ffmpeg widens them to 8 bits with
        // their own top bits below, so the top bits the palette keeps are the
        // 5-bit value's own.
        const Bytes words = decode(movie, "rgb555le");
        ASSERT_EQ(words.size() * 3, source.size() * 2);
        for (std::size_t pixel = 0; pixel < words.size() / 2; ++pixel) {
            const unsigned word = words[2 * pixel] | words[2 * pixel + 1] << 8;
            ASSERT_EQ((word >> 10 & 31) >> 2, source[3 * pixel] >> 5u) << pixel;
            ASSERT_EQ((word >> 5 & 31) >> 2, source[3 * pixel + 1] >> 5u) << pixel;
            ASSERT_EQ((word & 31) >> 3, source[3 * pixel + 2] >> 6u) << pixel;
        }
    }
    // The movie's frames, then the ring frame: the first chunk decoded again.
    // Every form's first frame is whole (ffmpeg's first Video 1 and Cinepak
    // frames are key frames), so the ring frame shows frame 0.
    Bytes expected = source;
    expected.insert(expected.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    if (!c.palettised) avi::reduceToPalette(expected);

    for (const std::string mode : {"", "-debug", "-delta"}) {
        SCOPED_TRACE(mode);
        const std::string flc = folder_.file("movie" + mode + ".flc");
        if (c.piped) {
            std::string script = "ffmpeg -nostdin -v error";
            for (const std::string& word : movieArguments(c, "-")) script += " '" + word + "'";
            script += " | '" REELPACK_BINARY "' " + mode + " -o '" + flc + "' -";
            ASSERT_EQ(shell(script), 0) << readLog();
        } else {
            std::vector<std::string> command = {REELPACK_BINARY};
            if (!mode.empty()) command.push_back(mode);
            command.insert(command.end(), {"-o", flc, movie});
            ASSERT_EQ(runCommand(command, log_), 0) << readLog();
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
