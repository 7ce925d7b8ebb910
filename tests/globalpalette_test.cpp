// "-global" and "-dither" through the whole program: one palette made for the
// whole movie, every pixel its colour's nearest entry (least squared
// distance, ties to the lower index); ordered dithering that shows the same
// source pixel the same way in every frame; and files that the outside
// players (ffmpeg, Pillow, GStreamer) show as the project's own player does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A movie whose picture stays still outside a band of rows that moves down
// a row a frame for two frames; then a frame like the one before, one that changes only
// its top row and one only its bottom row.  Stored as a DIB: bottom-up or
// top-down, 24-bit rows padded to 4 bytes or 32-bit.
Bytes stillBandMovie(int width, int height, bool topDown, int bitCount) {
    const auto colourAt = [&](int frame, int x, int y) -> std::array<std::uint8_t, 3> {
        const int band = std::min(frame, 2);
        if (y >= 4 + band && y < 10 + band) return {200, static_cast<std::uint8_t>(x * 7 + band * 13), 40};
        if ((frame >= 4 && y == 0) || (frame >= 5 && y == height - 1)) return {9, 250, static_cast<std::uint8_t>(x * 5)};
        return {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>((x + y) * 2)};
    };
    avi::MovieRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bitCount = static_cast<std::int16_t>(bitCount);
    const std::size_t pixelBytes = static_cast<std::size_t>(bitCount / 8);
    const std::size_t stride = (static_cast<std::size_t>(width) * pixelBytes + 3) / 4 * 4;
    for (int frame = 0; frame < 6; ++frame) {
        Bytes stored(stride * static_cast<std::size_t>(height), 0);
        for (int k = 0; k < height; ++k) {
            const int y = topDown ? k : height - 1 - k;
            for (int x = 0; x < width; ++x) {
                const auto rgb = colourAt(frame, x, y);
                std::uint8_t* pixel = stored.data() + static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(x) * pixelBytes;
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
            }
        }
        recipe.frames.push_back(stored);
    }
    Bytes movie = avi::buildAvi(recipe);
    if (topDown) {
        const std::string text(movie.begin(), movie.end());
        avi::patchU32(movie, text.find("strf") + 8 + 8, static_cast<std::uint32_t>(-height));
    }
    return movie;
}

// The frames after the first are read only in the rows where they changed;
// the file and the listing are those of reading every frame whole, in
// every row layout and mode, and for a movie cut short inside a frame.
TEST(GlobalPalette, FramesReadWhereTheyChangedConvertAsReadWhole) {
    struct Layout {
        bool topDown;
        int bitCount;
    };
    for (const Layout layout : {Layout{false, 24}, Layout{true, 24}, Layout{false, 32}, Layout{true, 32}}) {
        const Bytes whole = stillBandMovie(70, 30, layout.topDown, layout.bitCount);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 300));
        for (const Bytes* movie : {&whole, &cut}) {
            for (const reelpack::Options& options : {globalOptions(), globalOptions(true), globalOptions(false, true)}) {
                SCOPED_TRACE(testing::Message() << (layout.topDown ? "top-down " : "bottom-up ") << layout.bitCount
                                                << (movie == &cut ? " cut" : "") << (options.dither ? " dither" : "")
                                                << (options.deltaFrames ? " delta" : ""));
                const avi::MemoryRun inParts = avi::runInMemory(*movie, options);
                const avi::MemoryRun inWhole = avi::runInMemory(*movie, options, UINT64_MAX, avi::InputSize::hidden);
                ASSERT_EQ(inParts.status, 0) << inParts.console;
                EXPECT_EQ(inParts.output, inWhole.output);
                EXPECT_EQ(inParts.console, inWhole.console);
                EXPECT_EQ(inParts.reasons, inWhole.reasons);
                EXPECT_EQ(inWhole.partReads, 0u);
                // Frames 1 and 2 read a band each, 4 and 5 a row each (5 is
                // read whole when cut), frame 3 nothing.
                EXPECT_EQ(inParts.partReads, movie == &cut ? 3u : 4u);
            }
        }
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
// palette to the movie's colour there: for 24-bit colours and for Video 1's
// 15-bit ones, and for ffmpeg's own 24- and 32-bit movies (stored top row
// first) and the project's (bottom row first) of a picture that changes
// only in a band, whose later frames are read only where they changed.
TEST_F(GlobalFiles, EveryPixelIsItsColoursNearestEntry) {
    const int width = 64, height = 48, frames = 5;
    const std::string band = "color=c=0x204060:s=64x48:r=10[bg];testsrc2=s=16x8:r=10[fg];"
                             "[bg][fg]overlay=x='mod(t*60,48)':y=30";
    const auto ffmpegBandMovie = [&](const std::string& name, const std::string& pixelFormat) {
        const std::string movie = folder_.file(name);
        EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", band, "-frames:v", std::to_string(frames), "-c:v", "rawvideo",
                          "-pix_fmt", pixelFormat, movie}),
                  0)
            << readLog();
        return movie;
    };
    const struct {
        const char* name;
        std::function<std::string()> make;
    } movies[] = {
        {"DIB", [&] { return makeMovie(false, width, height, frames); }},
        {"Video 1", [&] { return makeMovie(true, width, height, frames); }},
        {"ffmpeg's 24-bit, a band changing", [&] { return ffmpegBandMovie("band24.avi", "bgr24"); }},
        {"ffmpeg's 32-bit, a band changing", [&] { return ffmpegBandMovie("band32.avi", "bgra"); }},
        {"bottom row first, a band changing",
         [&] {
             const std::string raw = folder_.file("band.bgr24"), movie = folder_.file("bandup.avi");
             EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", band, "-frames:v", std::to_string(frames), "-f", "rawvideo",
                               "-pix_fmt", "bgr24", raw}),
                       0)
                 << readLog();
             EXPECT_EQ(runCommand({REELPACK_BUILD_DIR "/makeavi", "dib", std::to_string(width), std::to_string(height),
                                   "10", raw, movie},
                                  log_),
                       0)
                 << readLog();
             return movie;
         }},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        const std::string movie = m.make();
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
