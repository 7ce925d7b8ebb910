// "-global" and "-dither" through the whole program: one palette made for the
// whole movie, every pixel its colour's nearest entry (least squared
// distance, ties to the lower index); ordered dithering that shows the same
// source pixel the same way in every frame; and files that the outside
// players (ffmpeg, Pillow, GStreamer) show as the project's own player does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "ffmpegtest.h"
#include "flccheck.h"
#include "flcplay.h"
#include "memoryrun.h"
#include "players.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::readFile;
using avi::runCommand;

// The nearest entry by a plain search over all 256: least squared
// distance, the lower index on a tie.
std::size_t plainNearest(const avi::PaletteBytes& palette, const std::uint8_t* rgb) {
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t entry = 0; entry < 256; ++entry) {
        long distance = 0;
        for (int c = 0; c < 3; ++c) {
            const long d = long{palette[entry * 3 + c]} - rgb[c];
            distance += d * d;
        }
        if (bestDistance < 0 || distance < bestDistance) {
            best = entry;
            bestDistance = distance;
        }
    }
    return best;
}

reelpack::Options globalOptions(bool dither = false, bool delta = false) {
    reelpack::Options options;
    options.debugMode = true;
    options.globalPalette = true;
    options.dither = dither;
    options.deltaFrames = delta;
    return options;
}

// A movie of at most 256 distinct colours keeps every colour exactly.
TEST(GlobalPalette, FewColoursAreKeptExactly) {
    std::mt19937 random(0x61);
    for (const int colourCount : {1, 2, 17, 200, 256}) {
        std::vector<std::uint32_t> colours;
        for (int i = 0; i < colourCount; ++i) colours.push_back(random() & 0xFFFFFF);
        const std::int32_t width = 32, height = 16;
        std::vector<Bytes> frames;
        for (int f = 0; f < 4; ++f) {
            Bytes rgb;
            for (std::int32_t i = 0; i < width * height; ++i) {
                const std::uint32_t c = colours[(static_cast<std::size_t>(i) * 7 + f * 13) % colours.size()];
                rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                       static_cast<std::uint8_t>(c)});
            }
            frames.push_back(rgb);
        }
        SCOPED_TRACE(std::to_string(colourCount) + " colours");
        const avi::MemoryRun run = avi::runInMemory(avi::buildAvi(avi::dibMovieRecipe(width, height, frames)),
                                                    globalOptions());
        ASSERT_EQ(run.status, 0) << run.console;
        EXPECT_NE(run.console.find("Palette entries used: " + std::to_string(colourCount)), std::string::npos)
            << run.console;
        const avi::Playback shown = avi::play(run.output);
        ASSERT_EQ(shown.error, "");
        ASSERT_EQ(shown.frames.size(), frames.size() + 1);
        for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(avi::coloursOf(shown.frames[f]), frames[f]) << f;
        // One palette: only frame 0 carries it.
        const std::vector<avi::Frame> flcFrames = avi::framesOf(run.output);
        for (std::size_t f = 1; f < flcFrames.size(); ++f) EXPECT_EQ(flcFrames[f].chunks.size(), 1u) << f;
    }
}

// Colour bars that stand still: dithered frames are the same in every
// frame, so "-delta" writes unchanged frames after the first.
TEST(GlobalPalette, StillMovieDitheredStaysStill) {
    const std::int32_t width = 48, height = 16;
    Bytes rgb;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 15 + x),
                                   static_cast<std::uint8_t>(200 - x * 3)});
        }
    }
    const Bytes movie = avi::buildAvi(avi::dibMovieRecipe(width, height, {rgb, rgb, rgb, rgb}));
    for (const bool global : {false, true}) {
        reelpack::Options options = globalOptions(true, true);
        options.globalPalette = global;
        const avi::MemoryRun run = avi::runInMemory(movie, options);
        ASSERT_EQ(run.status, 0) << run.console;
        for (const std::string line : {"1. Delta 4", "2. Delta 4", "3. Delta 4"}) {
            EXPECT_NE(run.console.find(line), std::string::npos) << line << "\n" << run.console;
        }
        // The gradient is dithered over many entries, not flattened.
        const avi::Playback shown = avi::play(run.output);
        ASSERT_EQ(shown.error, "");
        std::set<std::uint8_t> values(shown.frames[0].pixels.begin(), shown.frames[0].pixels.end());
        EXPECT_GT(values.size(), 8u);
    }
}

class GlobalFiles : public avi::FfmpegTest {
protected:
    GlobalFiles() : FfmpegTest("reelpack-global") {}

    // A movie of ffmpeg's test pattern: "DIB " from its raw frames through
    // the project's writer, or Video 1 by ffmpeg's own encoder.
    std::string makeMovie(bool videoOne, int width, int height, int frames) {
        return makeTestPatternMovie(videoOne ? "msvc.avi" : "dib.avi", videoOne, width, height, 10, frames);
    }
};

// Every pixel of every frame is the nearest entry of the movie's one
// palette to the movie's colour there, for 24-bit colours and for Video 1's
// 15-bit ones alike.
TEST_F(GlobalFiles, EveryPixelIsItsColoursNearestEntry) {
    const int width = 64, height = 48, frames = 5;
    for (const bool videoOne : {false, true}) {
        SCOPED_TRACE(videoOne ? "Video 1" : "DIB");
        const std::string movie = makeMovie(videoOne, width, height, frames);
        const std::string flc = movie + ".flc";
        ASSERT_EQ(runCommand({REELPACK_BINARY, "-global", movie}, log_), 0) << readLog();
        const Bytes source = decode(movie);
        ASSERT_EQ(source.size(), static_cast<std::size_t>(width * height * 3 * frames));
        const avi::Playback shown = avi::play(readFile(flc));
        ASSERT_EQ(shown.error, "");
        ASSERT_EQ(shown.frames.size(), static_cast<std::size_t>(frames) + 1);
        const avi::PaletteBytes& palette = shown.frames[0].palette;
        int wrong = 0;
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(shown.frames[static_cast<std::size_t>(f)].palette, palette) << "one palette";
            for (int i = 0; i < width * height; ++i) {
                const std::uint8_t* colour = source.data() + (static_cast<std::size_t>(f) * width * height + i) * 3;
                if (shown.frames[static_cast<std::size_t>(f)].pixels[static_cast<std::size_t>(i)] !=
                        plainNearest(palette, colour) &&
                    ++wrong <= 5) {
                    ADD_FAILURE() << "frame " << f << " pixel " << i;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// ffmpeg, Pillow and GStreamer show "-global" files (with and without
// dithering) and dithered 3-3-2 files as the project's own player does.  GStreamer plays the
// "-delta" form, which holds no COPY chunk.
TEST_F(GlobalFiles, OutsidePlayersShowThem) {
    const int width = 64, height = 48, frames = 4;
    for (const bool videoOne : {false, true}) {
        const std::string movie = makeMovie(videoOne, width, height, frames);
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{"-global"}, {"-global", "-dither"}, {"-global", "-delta"},
              {"-global", "-dither", "-delta"}, {"-dither"}, {"-dither", "-delta"}}) {
            std::vector<std::string> command = {REELPACK_BINARY};
            command.insert(command.end(), mode.begin(), mode.end());
            command.push_back(movie);
            ASSERT_EQ(runCommand(command, log_), 0) << readLog();
            const Bytes file = readFile(movie + ".flc");
            ASSERT_TRUE(avi::checkFlcFile(file).ok());
            const avi::Playback reference = avi::play(file);
            ASSERT_EQ(reference.error, "");
            const bool delta = mode.back() == "-delta";
            for (const avi::FlcPlayer player : {avi::FlcPlayer::Ffmpeg, avi::FlcPlayer::Pillow, avi::FlcPlayer::GStreamer}) {
                if (!avi::playerAvailable(player) || (player == avi::FlcPlayer::GStreamer && !delta)) continue;
                const std::string name = avi::playerName(player) + (videoOne ? " Video 1" : " DIB");
                const std::size_t shownFrames =
                    player == avi::FlcPlayer::Pillow ? reference.frames.size() - 1 : reference.frames.size();
                Bytes expected;
                for (std::size_t i = 0; i < shownFrames; ++i) {
                    const Bytes rgb = avi::coloursOf(reference.frames[i]);
                    expected.insert(expected.end(), rgb.begin(), rgb.end());
                }
                const avi::PlayerShow shown = avi::playFlc(player, movie + ".flc", width, folder_, log_);
                EXPECT_TRUE(shown.completed) << name;
                EXPECT_TRUE(avi::sameVideo(name, shown.rgb, expected, width, height));
            }
        }
    }
}

// The input of "-global" is read twice: a pipe cannot be, and the run ends
// before anything is written.
TEST_F(GlobalFiles, StandardInputIsRefusedBeforeAnythingIsWritten) {
    const std::string movie = makeMovie(false, 32, 16, 2);
    const std::string flc = folder_.file("piped.flc");
    ASSERT_EQ(runCommand({"bash", "-c", "cat '" + movie + "' | '" REELPACK_BINARY "' -global -o '" + flc + "' -"}, log_),
              1);
    const std::vector<std::string> lines = avi::splitLines(readLog());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "-global reads the movie twice: it cannot read standard input or a pipe");
    EXPECT_EQ(lines.back(),
              "reelpack: -global reads the movie twice and cannot read standard input: give the movie's file name");
    EXPECT_FALSE(std::filesystem::exists(flc));
    // Refused from the command line alone: the header walk never ran.
    EXPECT_EQ(readLog().find("Saving as"), std::string::npos);
    EXPECT_EQ(readLog().find("List"), std::string::npos);
}

// An 8-bit movie's own palette is exact: "-global" and "-dither" leave its
// file as it is, and a line says so, naming the options given.
TEST_F(GlobalFiles, PalettisedMovieIsLeftAsItIs) {
    const std::string movie = folder_.file("pal8.avi");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x16:rate=10:duration=0.3", "-vf",
                      "split[a][b];[b]palettegen[p];[a][p]paletteuse", "-c:v", "rawvideo", "-pix_fmt", "pal8", movie}),
              0)
        << readLog();
    ASSERT_EQ(runCommand({REELPACK_BINARY, "-o", folder_.file("plain.flc"), movie}, log_), 0);
    const struct {
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {{"-global", "-dither"}, "-global and -dither have nothing to add to 8-bit video: its own palette is exact"},
        {{"-global"}, "-global has nothing to add to 8-bit video: its own palette is exact"},
        {{"-dither"}, "-dither has nothing to add to 8-bit video: its own palette is exact"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(log_);
        std::vector<std::string> command{REELPACK_BINARY};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {"-o", folder_.file("given.flc"), movie});
        ASSERT_EQ(runCommand(command, log_), 0);
        EXPECT_EQ(readFile(folder_.file("plain.flc")), readFile(folder_.file("given.flc")));
        const std::vector<std::string> lines = avi::splitLines(readLog());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << readLog();
    }
}

}  // namespace
