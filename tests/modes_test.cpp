// The two optional modes from end to end.
//
// "-best" gives every frame a palette of its own colours and writes it with
// the frame; "-delta" codes every frame after the first as the smaller of a
// line delta (DELTA_FLC) against the picture before and a BYTE_RUN body with
// literal packets (never COPY), and finishes the file header once the file
// is complete.
//
// The files are played back here by a small FLC player that keeps the
// picture and the palette from frame to frame, the way a real one does
// (tests/support/flcplay), and
// by ffmpeg as an outside player: whatever mode wrote a file, it must show
// the pictures the mode without "-delta" shows, frame by frame, the ring
// frame included.
#include "run/reelpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "memoryrun.h"
#include "colour/bestcolour.h"
#include "flc/byterun.h"
#include "flc/flcfile.h"
#include "flccheck.h"
#include "flcplay.h"
#include "flc/flidelta.h"
#include "flc/repeatrun.h"
#include "ffmpegtest.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::MsvcBlocks;
using avi::conversionLines;
using avi::readFile;
using avi::splitLines;
using avi::runCommand;
using avi::TempFolder;
using avi::writeFile;
using avi::Chunk;
using avi::Frame;
using avi::framesOf;
using avi::Picture;
using avi::PaletteBytes;
using avi::play;
using avi::Playback;
using avi::Shown;
using avi::coloursOf;
using avi::kByteRun;
using avi::kColour256;
using avi::kCopy;
using avi::kDeltaFlc;
constexpr const char* kBestFallback = "Best colour mode only works with uncompressed 24bit AVI files";

std::uint16_t le16(const Bytes& bytes, std::size_t at) { return avi::readU16(bytes, at); }
std::uint32_t le32(const Bytes& bytes, std::size_t at) { return avi::readU32(bytes, at); }

// ---- pictures and movies --------------------------------------------------------

struct Rgb {
    std::uint8_t red, green, blue;
};

// RGB pixels, top row first, as a function of the position.
template <typename ColourAt>
Bytes paint(std::int32_t width, std::int32_t height, ColourAt colourAt) {
    Bytes rgb;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const Rgb colour = colourAt(x, y);
            rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
        }
    }
    return rgb;
}

Bytes flat(std::int32_t width, std::int32_t height, Rgb colour) {
    return paint(width, height, [&](std::int32_t, std::int32_t) { return colour; });
}

// Every byte from a small generator: no run of equal pixels to speak of.
Bytes noise(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    Bytes rgb(static_cast<std::size_t>(width * height * 3));
    for (std::uint8_t& byte : rgb) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return rgb;
}

// Thousands of colours (so that best-colour mode has to raise its
// threshold), sliding sideways from frame to frame.
Bytes gradient(std::int32_t width, std::int32_t height, std::int32_t frame) {
    return paint(width, height, [&](std::int32_t x, std::int32_t y) {
        return Rgb{static_cast<std::uint8_t>((x + 3 * frame) * 4), static_cast<std::uint8_t>(y * 5),
                   static_cast<std::uint8_t>((x + y) * 2)};
    });
}

// Banded background with a square moving over it: most lines stay as they
// were from one frame to the next.
Bytes movingSquare(std::int32_t width, std::int32_t height, std::int32_t frame) {
    return paint(width, height, [&](std::int32_t x, std::int32_t y) {
        const std::int32_t left = 4 * frame, top = 2 * frame;
        if (x >= left && x < left + 8 && y >= top && y < top + 8) return Rgb{250, 250, 40};
        return Rgb{static_cast<std::uint8_t>(y * 16), 60, static_cast<std::uint8_t>(200 - y * 8)};
    });
}

// A "DIB " movie whose rows are stored top row first, under a negative height.
avi::MovieRecipe topDownDibMovie(std::int32_t width, std::int32_t height, const std::vector<Bytes>& rgbFrames) {
    avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, rgbFrames);
    recipe.height = -height;
    for (std::size_t f = 0; f < rgbFrames.size(); ++f) recipe.frames[f] = avi::dibFrameTopDown(rgbFrames[f]);
    return recipe;
}

// 16 x 8 pixels, two rows of four blocks.  Frame 0 leaves the top block row
// alone, so the ring frame (frame 0's data painted on the last picture) is
// not frame 0's picture.
avi::MovieRecipe msvcMovieWithSkips() {
    const std::uint16_t red = 0x7C00, green = 0x03E0, blue = 0x001F, grey = 0x4210, white = 0x7FFF;
    const std::nullopt_t skip = std::nullopt;
    return avi::msvcMovieRecipe(16, 8,
                     {{green, blue, green, blue, skip, skip, skip, skip},
                      {skip, skip, skip, skip, red, red, grey, white},
                      {skip, white, skip, skip, skip, skip, skip, skip},
                      {skip, skip, skip, skip, skip, skip, skip, skip},
                      {grey, grey, grey, grey, grey, grey, grey, grey}});
}

// ---- running the conversion -------------------------------------------------------

struct Mode {
    bool best = false;
    bool delta = false;
    bool debug = false;
};

struct Outcome {
    int status = -1;
    std::string console;
    Bytes flc;
};

Outcome convert(const Bytes& movie, Mode mode) {
    reelpack::Options options;
    options.bestColour = mode.best;
    options.deltaFrames = mode.delta;
    options.debugMode = mode.debug;
    const reelpack::testing::MemoryRun run = reelpack::testing::runInMemory(movie, options);
    Outcome outcome;
    outcome.status = run.status;
    outcome.console = run.console;
    outcome.flc = run.output;
    return outcome;
}

// ---- taking FLC files apart ----------------------------------------------------------

::testing::AssertionResult wellFormed(const Bytes& flc) {
    const reelpack::testing::FlcReport report = reelpack::testing::checkFlcFile(flc);
    if (report.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report.problem;
}

::testing::AssertionResult sameShows(const Playback& shown, const Playback& expected) {
    if (!shown.error.empty()) return ::testing::AssertionFailure() << "shown: " << shown.error;
    if (!expected.error.empty()) return ::testing::AssertionFailure() << "expected: " << expected.error;
    if (shown.frames.size() != expected.frames.size()) {
        return ::testing::AssertionFailure() << shown.frames.size() << " frames, expected "
                                             << expected.frames.size();
    }
    for (std::size_t i = 0; i < shown.frames.size(); ++i) {
        if (shown.frames[i].pixels != expected.frames[i].pixels) {
            return ::testing::AssertionFailure() << "frame " << i << ": other pixel values";
        }
        if (coloursOf(shown.frames[i]) != coloursOf(expected.frames[i])) {
            return ::testing::AssertionFailure() << "frame " << i << ": other colours";
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- best-colour expectations, from the library's own routines -----------------------

struct BestFrame {
    PaletteBytes palette{};
    Picture pixels;
};

PaletteBytes bytesOf(const reelpack::Palette& palette) {
    PaletteBytes bytes{};
    for (std::size_t i = 0; i < 256; ++i) {
        bytes[3 * i] = palette[i].red;
        bytes[3 * i + 1] = palette[i].green;
        bytes[3 * i + 2] = palette[i].blue;
    }
    return bytes;
}

BestFrame bestColourOf(const Bytes& dibFrame, std::int32_t width, std::int32_t height) {
    reelpack::BestColour best;
    reelpack::buildBestPalette(best, dibFrame.data(), dibFrame.size(), width, height, 24);
    BestFrame frame;
    frame.palette = bytesOf(best.palette);
    frame.pixels.assign(static_cast<std::size_t>(width * height), 0);
    reelpack::convertDib24Nearest(best, dibFrame.data(), dibFrame.size(), frame.pixels.data(),
                                  frame.pixels.size(), width, height, 24);
    return frame;
}

// The colours a COLOR_256 chunk sets (entries it leaves alone stay black).
PaletteBytes paletteOf(const Chunk& chunk) {
    PaletteBytes palette{};
    EXPECT_EQ(avi::walkPalette(chunk.body, palette.data()), "");
    return palette;
}

// ---- the bodies the rules ask for ----------------------------------------------------

struct Choice {
    std::uint16_t type = 0;
    Bytes body;
};

// The body the default mode gives a picture after frame 0: BYTE_RUN unless
// it gives up, else COPY.
Choice defaultChoice(const Picture& picture, std::int32_t width, std::int32_t height) {
    Bytes byteRun(picture.size());
    const std::int32_t byteRunLength = reelpack::encodeByteRun(picture.data(), byteRun.data(), byteRun.size(), width, height);
    if (byteRunLength < 0) return {kCopy, picture};
    return {kByteRun, Bytes(byteRun.begin(), byteRun.begin() + byteRunLength)};
}

// The body "-delta" gives a picture: BYTE_RUN with literal packets, never
// COPY; after frame 0 DELTA_FLC against the picture before instead when that
// is no longer (a tie goes to the delta).
Choice deltaChoice(const Picture* before, const Picture& picture, std::int32_t width, std::int32_t height) {
    Bytes byteRun(reelpack::byteRunBodyBound(width, height));
    const std::int32_t byteRunLength =
        reelpack::ByteRunEncoder().encode(picture.data(), width, height, byteRun.data(), byteRun.size());
    Choice choice{kByteRun, Bytes(byteRun.begin(), byteRun.begin() + byteRunLength)};
    if (before != nullptr) {
        Bytes delta(byteRun.size());
        const std::int32_t deltaLength =
            reelpack::encodeDeltaFlc(before->data(), picture.data(), width, height, delta.data(), delta.size());
        if (deltaLength >= 0 && static_cast<std::size_t>(deltaLength) <= choice.body.size()) {
            choice = {kDeltaFlc, Bytes(delta.begin(), delta.begin() + deltaLength)};
        }
    }
    return choice;
}

// ---- "-best" ----------------------------------------------------------------------------

// A Video 1 movie has no 24-bit colours to choose from: the mode says so,
// turns itself off, and the file is the one the run without it writes.
TEST(BestColourMode, VideoOneMovieFallsBackToTheFixedPalette) {
    const Bytes movie = avi::buildAvi(msvcMovieWithSkips());
    const Mode modes[] = {{true, false, false}, {true, true, false}, {true, false, true}, {true, true, true}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(std::string(mode.delta ? "-delta " : "") + (mode.debug ? "-debug" : ""));
        const Outcome best = convert(movie, mode);
        const Outcome plain = convert(movie, {false, mode.delta, mode.debug});
        ASSERT_EQ(best.status, 0) << best.console;
        ASSERT_EQ(plain.status, 0) << plain.console;
        EXPECT_EQ(best.flc, plain.flc);

        std::vector<std::string> expected = conversionLines(plain.console);
        expected.insert(expected.begin(), kBestFallback);
        EXPECT_EQ(conversionLines(best.console), expected);
        const std::vector<std::string> plainLines = splitLines(plain.console);
        EXPECT_EQ(std::count(plainLines.begin(), plainLines.end(), kBestFallback), 0);
    }
}

TEST(BestColourMode, EveryFrameCarriesThePaletteOfItsOwnColours) {
    const std::int32_t width = 64, height = 24;
    // Thousands of colours, then five, then noise; the ring frame is frame 0 again.
    const std::vector<Bytes> rgb = {gradient(width, height, 0), movingSquare(width, height, 1),
                                    noise(width, height, 7), gradient(width, height, 2)};
    const avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, rgb);
    const Bytes movie = avi::buildAvi(recipe);
    const Outcome run = convert(movie, {true, false, false});
    ASSERT_EQ(run.status, 0) << run.console;
    ASSERT_TRUE(wellFormed(run.flc));

    // The header is the default mode's.
    const Outcome plain = convert(movie, {});
    ASSERT_EQ(plain.status, 0);
    EXPECT_TRUE(std::equal(run.flc.begin(), run.flc.begin() + 128, plain.flc.begin()));

    const std::vector<Frame> frames = framesOf(run.flc);
    const Playback shown = play(run.flc);
    ASSERT_EQ(shown.error, "");
    ASSERT_EQ(frames.size(), rgb.size() + 1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Frame& frame = frames[i];
        const Bytes& dib = recipe.frames[i < rgb.size() ? i : 0];
        const BestFrame expected = bestColourOf(dib, width, height);
        ASSERT_EQ(frame.chunks.size(), 2u);
        EXPECT_EQ(frame.chunkCount, 2);
        EXPECT_EQ(frame.chunks[0].type, kColour256) << "the palette comes first";
        EXPECT_EQ(frame.chunks[0].size, 778u);
        const Chunk& picture = frame.picture();
        EXPECT_EQ(picture.size, picture.body.size() + 6);
        EXPECT_EQ(frame.size, picture.body.size() + 800);
        if (i == 0) {
            EXPECT_EQ(picture.type, kCopy);
        } else {
            const Choice choice = defaultChoice(expected.pixels, width, height);
            EXPECT_EQ(picture.type, choice.type);
            EXPECT_EQ(picture.body, choice.body);
        }
        EXPECT_EQ(paletteOf(frame.chunks[0]), expected.palette);
        EXPECT_EQ(shown.frames[i].pixels, expected.pixels);
    }
    EXPECT_EQ(paletteOf(frames.back().chunks[0]), paletteOf(frames.front().chunks[0])) << "the ring frame";
}

// Up to 255 colours besides black fit at threshold 0: black is entry 0, the
// others follow in the order they are stored (bottom row first), every other
// entry stays black, and every pixel shows its own colour exactly.
TEST(BestColourMode, FewColoursTakeTheFirstEntriesInStoredOrder) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::int32_t colours;  // besides black
        bool topDown;          // rows stored top row first
    };
    const Case cases[] = {{"Five", 8, 4, 5, false}, {"FiveStoredTopDown", 8, 4, 5, true},
                          {"TwoHundredFiftyFive", 16, 16, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Colour k (1..colours) is (k, 255 - k, 3k mod 256 | 1): colours a
        // few units apart, all kept at threshold 0.
        const auto colourOf = [](std::int32_t k) {
            return Rgb{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                       static_cast<std::uint8_t>((3 * k) | 1)};
        };
        std::vector<std::int32_t> colourNumber(static_cast<std::size_t>(c.width * c.height), 0);
        // Colours 1, 2, ... (over again once they run out) in stored order,
        // the last pixel stored black: the first appearances run from the
        // first stored row, so a walk in the other row order would list them
        // otherwise.
        std::int32_t next = 0;
        const std::int32_t lastPixel = c.width * c.height - 1;
        for (std::int32_t row = 0; row < c.height; ++row) {
            const std::int32_t y = c.topDown ? row : c.height - 1 - row;
            for (std::int32_t x = 0; x < c.width; ++x, ++next) {
                colourNumber[static_cast<std::size_t>(y * c.width + x)] = next == lastPixel ? 0 : next % c.colours + 1;
            }
        }
        const Bytes rgb = paint(c.width, c.height, [&](std::int32_t x, std::int32_t y) {
            const std::int32_t k = colourNumber[static_cast<std::size_t>(y * c.width + x)];
            return k == 0 ? Rgb{0, 0, 0} : colourOf(k);
        });
        const avi::MovieRecipe recipe =
            c.topDown ? topDownDibMovie(c.width, c.height, {rgb}) : avi::dibMovieRecipe(c.width, c.height, {rgb});
        const Outcome run = convert(avi::buildAvi(recipe), {true, false, false});
        ASSERT_EQ(run.status, 0) << run.console;
        const Playback shown = play(run.flc);
        ASSERT_EQ(shown.error, "");
        ASSERT_EQ(shown.frames.size(), 2u);
        for (const Shown& frame : shown.frames) {
            PaletteBytes expected{};
            for (std::int32_t k = 1; k <= c.colours; ++k) {
                const Rgb colour = colourOf(k);
                expected[static_cast<std::size_t>(3 * k)] = colour.red;
                expected[static_cast<std::size_t>(3 * k + 1)] = colour.green;
                expected[static_cast<std::size_t>(3 * k + 2)] = colour.blue;
            }
            EXPECT_EQ(frame.palette, expected);
            EXPECT_EQ(frame.pixels, Picture(colourNumber.begin(), colourNumber.end()));
        }
    }
}

// ---- "-delta": the header ------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::function<avi::MovieRecipe()> movie;
    bool best;
};

const HeaderCase kHeaderCases[] = {
    {"Dib", [] { return avi::dibMovieRecipe(32, 16, {movingSquare(32, 16, 0), movingSquare(32, 16, 1), noise(32, 16, 1)}); },
     false},
    {"DibBest", [] { return avi::dibMovieRecipe(32, 16, {gradient(32, 16, 0), gradient(32, 16, 1)}); }, true},
    {"OneFrame", [] { return avi::dibMovieRecipe(8, 4, {noise(8, 4, 3)}); }, false},
    {"VideoOne", [] { return msvcMovieWithSkips(); }, false},
};

void PrintTo(const HeaderCase& param, std::ostream* out) { *out << param.name; }

class DeltaHeader : public ::testing::TestWithParam<HeaderCase> {};

// The finished header: the file's real length, frame 0 at 128, frame 1's
// header where oframe2 points, flags 3; every other byte as without "-delta".
TEST_P(DeltaHeader, GivesTheLengthAndTheFirstTwoFrames) {
    const Bytes movie = avi::buildAvi(GetParam().movie());
    const Outcome delta = convert(movie, {GetParam().best, true, false});
    const Outcome plain = convert(movie, {GetParam().best, false, false});
    ASSERT_EQ(delta.status, 0) << delta.console;
    ASSERT_EQ(plain.status, 0) << plain.console;
    ASSERT_TRUE(wellFormed(delta.flc));
    const Bytes& flc = delta.flc;

    EXPECT_EQ(le32(flc, 0), flc.size());
    EXPECT_EQ(le16(flc, 14), 3);
    EXPECT_EQ(le32(flc, 80), 128u);
    const std::uint32_t second = le32(flc, 84);
    EXPECT_EQ(second, 128 + le32(flc, 128)) << "right after frame 0";
    ASSERT_LE(second + 16, flc.size());
    EXPECT_EQ(le16(flc, second + 4), 0xF1FA);
    for (std::size_t at = 4; at < 128; ++at) {
        if (at == 14 || at == 15 || (at >= 80 && at < 88)) continue;
        EXPECT_EQ(flc[at], plain.flc[at]) << "header byte " << at;
    }
    EXPECT_EQ(le16(plain.flc, 14), 0) << "without -delta the header is the estimate";
    EXPECT_EQ(le32(plain.flc, 80), 0u);
}

INSTANTIATE_TEST_SUITE_P(Movies, DeltaHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On disk the header is written twice, the second time over the first.
TEST(DeltaOnDisk, WrittenFileCarriesTheFinishedHeader) {
    TempFolder folder("reelpack-modes");
    const std::string movie = folder.file("clip.avi");
    writeFile(movie, avi::buildAvi(avi::dibMovieRecipe(32, 16, {movingSquare(32, 16, 0), movingSquare(32, 16, 1),
                                                     movingSquare(32, 16, 2)})));
    reelpack::Console console(nullptr, true);
    // Options stand anywhere on the line.
    ASSERT_EQ(reelpack::runReelpack({"reelpack", movie, "-delta"}, console), 0) << console.kept();
    const Bytes flc = readFile(movie + ".flc");
    ASSERT_TRUE(wellFormed(flc));
    EXPECT_EQ(le32(flc, 0), flc.size());
    EXPECT_EQ(le16(flc, 14), 3);
    EXPECT_EQ(le32(flc, 80), 128u);
    EXPECT_EQ(le32(flc, 84), 128 + le32(flc, 128));

    const Outcome inMemory = convert(readFile(movie), {false, true, false});
    EXPECT_EQ(flc, inMemory.flc);
}

// ---- "-delta": which body each frame gets ------------------------------------------------

const char* methodText(std::uint16_t type) {
    return type == kDeltaFlc ? ". Delta " : type == kByteRun ? ". RLE  " : ". Copy ";
}

struct MovieCase {
    const char* name;
    std::function<avi::MovieRecipe()> movie;
};

const MovieCase kMovieCases[] = {
    {"MovingSquare",
     [] {
         std::vector<Bytes> frames;
         for (std::int32_t i = 0; i < 6; ++i) frames.push_back(movingSquare(48, 32, i));
         return avi::dibMovieRecipe(48, 32, frames);
     }},
    {"SlidingGradient",
     [] { return avi::dibMovieRecipe(64, 24, {gradient(64, 24, 0), gradient(64, 24, 1), gradient(64, 24, 1), gradient(64, 24, 3)}); }},
    {"SceneCuts",
     [] {
         return avi::dibMovieRecipe(32, 8, {flat(32, 8, {200, 0, 0}), noise(32, 8, 1), noise(32, 8, 1), flat(32, 8, {0, 0, 200}),
                                 movingSquare(32, 8, 0)});
     }},
    {"Static", [] { return avi::dibMovieRecipe(16, 8, std::vector<Bytes>(4, movingSquare(16, 8, 0))); }},
    {"NoiseFromTheStart", [] { return avi::dibMovieRecipe(16, 8, {noise(16, 8, 5), noise(16, 8, 6)}); }},
    {"TopDownRows", [] { return topDownDibMovie(16, 8, {movingSquare(16, 8, 0), movingSquare(16, 8, 1)}); }},
    {"DroppedFrame",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(16, 8, {movingSquare(16, 8, 0), movingSquare(16, 8, 1), movingSquare(16, 8, 2),
                                                movingSquare(16, 8, 0)});
         recipe.frames[2].clear();  // a chunk of size 0 keeps the picture before
         return recipe;
     }},
    {"MovieListEndsEarly",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(16, 8, {movingSquare(16, 8, 0), movingSquare(16, 8, 1)});
         recipe.totalFrames = 5;  // frames 2 to 4 repeat frame 1
         return recipe;
     }},
    {"TallPicture",
     [] {
         // Changes 16390 lines apart: one line skip opcode moves 16384 lines at most.
         const std::int32_t width = 4, height = 16400;
         const Bytes first = flat(width, height, {0, 0, 255});
         Bytes second = first;
         for (const std::int32_t y : {3, 16394}) second[static_cast<std::size_t>(y * width * 3)] = 255;
         return avi::dibMovieRecipe(width, height, {first, second});
     }},
    {"WideLines",
     [] {
         // A line of noise (copy packets of 127 words at most), a line of one
         // colour (repeats of 128 words at most), a change 1000 pixels in
         // (skips of 127 words at most), a line left alone.
         const std::int32_t width = 1024, height = 4;
         const Bytes first = flat(width, height, {0, 200, 0});
         Bytes second = first;
         const Bytes line = noise(width, 1, 11);
         std::copy(line.begin(), line.end(), second.begin());
         for (std::int32_t x = 0; x < width; ++x) second[static_cast<std::size_t>((width + x) * 3)] = 255;
         second[static_cast<std::size_t>((2 * width + 1000) * 3 + 2)] = 255;
         return avi::dibMovieRecipe(width, height, {first, second, first});
     }},
    {"LargePictures",
     [] {
         // Pictures large enough to share their lines with a second thread,
         // whose lines' least BYTE_RUN lengths are kept from frame to frame:
         // noise, half of it replaced, all of it, a band of it again, a
         // repeat, and a cut to a calm picture and back.
         const std::int32_t width = 160, height = 120;
         const auto spliced = [&](Bytes picture, const Bytes& lines, std::int32_t from, std::int32_t to) {
             std::copy(lines.begin() + from * width * 3, lines.begin() + to * width * 3, picture.begin() + from * width * 3);
             return picture;
         };
         const Bytes first = noise(width, height, 1);
         const Bytes half = spliced(first, movingSquare(width, height, 1), 0, height / 2);
         const Bytes other = noise(width, height, 2);
         const Bytes band = spliced(other, gradient(width, height, 0), 30, 90);
         return avi::dibMovieRecipe(width, height, {first, half, other, band, band, movingSquare(width, height, 0),
                                                    movingSquare(width, height, 1), first});
     }},
    {"LargeOddWidth",
     [] {
         // A frame whose last column changes is coded whole, and the least
         // BYTE_RUN lengths kept for its lines are counted again: after noise
         // (and a change to it, whose lengths are kept), one colour, then its
         // left part another (each line's right part as it was, which the
         // whole frame changed), which BYTE_RUN codes in fewer bytes than the
         // change.
         const std::int32_t width = 161, height = 110;
         const Bytes first = noise(width, height, 3);
         Bytes changed = first;
         for (std::size_t at = 3 * (10 * width + 10); at < 3 * (10 * width + 40); ++at) changed[at] = 255;
         const Bytes twoColours = paint(width, height, [](std::int32_t x, std::int32_t) {
             return x < 100 ? Rgb{200, 0, 0} : Rgb{0, 0, 200};
         });
         return avi::dibMovieRecipe(width, height, {first, changed, flat(width, height, {0, 0, 200}), twoColours,
                                                    movingSquare(width, height, 0), movingSquare(width, height, 1),
                                                    gradient(width, height, 0), gradient(width, height, 1),
                                                    movingSquare(width, height, 2), movingSquare(width, height, 3)});
     }},
    {"VideoOneWithSkips", [] { return msvcMovieWithSkips(); }},
    {"VideoOneEndsEarly",
     [] {
         avi::MovieRecipe recipe = msvcMovieWithSkips();
         recipe.totalFrames = 8;
         return recipe;
     }},
};

struct ModeCase {
    const char* name;
    bool best;
};

void PrintTo(const MovieCase& param, std::ostream* out) { *out << param.name; }
void PrintTo(const ModeCase& param, std::ostream* out) { *out << param.name; }

class DeltaMovies : public ::testing::TestWithParam<std::tuple<MovieCase, ModeCase>> {};

// Everything "-delta" promises, on one movie: a well-formed file that plays
// back as the file without "-delta" does (pictures and colours, frame by
// frame, the ring frame included), bodies chosen by the rule, palettes where
// they belong, a "-debug" line for every frame that names its body, and the
// same file with and without "-debug".
TEST_P(DeltaMovies, PlayBackAsWithoutDeltaWithTheSmallestBodies) {
    const auto& [movieCase, modeCase] = GetParam();
    const avi::MovieRecipe recipe = movieCase.movie();
    const Bytes movie = avi::buildAvi(recipe);
    const bool msvc = recipe.handler == reelpack::aviwrite::FourCC("MSVC");
    const bool best = modeCase.best && !msvc;

    const Outcome plain = convert(movie, {modeCase.best, false, false});
    const Outcome delta = convert(movie, {modeCase.best, true, false});
    const Outcome listed = convert(movie, {modeCase.best, true, true});
    ASSERT_EQ(plain.status, 0) << plain.console;
    ASSERT_EQ(delta.status, 0) << delta.console;
    ASSERT_EQ(listed.status, 0) << listed.console;
    ASSERT_TRUE(wellFormed(plain.flc));
    ASSERT_TRUE(wellFormed(delta.flc));
    EXPECT_EQ(listed.flc, delta.flc) << "-debug changes nothing in the file";

    const Playback expected = play(plain.flc);
    const Playback shown = play(delta.flc);
    const std::size_t frameCount = recipe.totalFrames.value_or(static_cast<std::uint32_t>(recipe.frames.size())) + 1u;
    ASSERT_EQ(expected.frames.size(), frameCount);
    ASSERT_TRUE(sameShows(shown, expected));

    const std::int32_t width = recipe.width, height = std::abs(recipe.height);
    const std::vector<Frame> frames = framesOf(delta.flc);
    std::vector<std::string> expectedLines = {"Saving as movie.avi.flc"};
    if (modeCase.best && msvc) expectedLines.insert(expectedLines.begin(), kBestFallback);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Frame& frame = frames[i];
        const bool withPalette = i == 0 || best;
        ASSERT_EQ(frame.chunks.size(), withPalette ? 2u : 1u);
        EXPECT_EQ(std::size_t{frame.chunkCount}, frame.chunks.size());
        if (withPalette) {
            EXPECT_EQ(frame.chunks[0].type, kColour256);
            EXPECT_EQ(frame.size, frame.picture().body.size() + 800);
        } else {
            EXPECT_EQ(frame.size, frame.picture().body.size() + 22);
        }
        const Choice choice =
            deltaChoice(i == 0 ? nullptr : &expected.frames[i - 1].pixels, expected.frames[i].pixels, width, height);
        EXPECT_EQ(frame.picture().type, choice.type);
        // A body of odd length is followed by a zero pad byte, which its
        // chunk counts: every chunk of a "-delta" file is even.
        Bytes padded = choice.body;
        if (padded.size() % 2 != 0) padded.push_back(0);
        EXPECT_EQ(frame.picture().body, padded);
        if (i + 1 == frames.size()) expectedLines.push_back("Ring/Loop Frame:");
        expectedLines.push_back(std::to_string(i) + methodText(frame.picture().type) +
                                std::to_string(choice.body.size()));
    }
    std::vector<std::string> lines = conversionLines(listed.console);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("Warning:", 0) == 0; }),
                lines.end());
    EXPECT_EQ(lines, expectedLines);
}

const ModeCase kModeCases[] = {{"Delta", false}, {"DeltaBest", true}};

INSTANTIATE_TEST_SUITE_P(Movies, DeltaMovies, ::testing::Combine(::testing::ValuesIn(kMovieCases), ::testing::ValuesIn(kModeCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Frame 0 carries the palette and a BYTE_RUN body, also where the default
// mode's BYTE_RUN gives up; the listing names it.
TEST(DeltaChoice, FrameZeroIsByteRunEvenForNoise) {
    const std::int32_t width = 32, height = 8;
    {
        const Outcome run = convert(avi::buildAvi(avi::dibMovieRecipe(width, height, {flat(width, height, {0, 255, 0})})), {false, true, true});
        ASSERT_EQ(run.status, 0) << run.console;
        const std::vector<Frame> frames = framesOf(run.flc);
        ASSERT_EQ(frames[0].chunks.size(), 2u);
        EXPECT_EQ(frames[0].picture().type, kByteRun);
        // A flat line of 32 pixels: its packet count, one run of 32 and the value 0x1C.
        EXPECT_EQ(frames[0].picture().body.size(), 3u * height);
        EXPECT_EQ(conversionLines(run.console)[1], "0. RLE  24");
    }
    {
        // Noise: one literal of 32 pixels a line (count byte, -32, the
        // pixels), where the default mode writes COPY.
        const Bytes rgb = noise(width, height, 2);
        const avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, {rgb});
        const Outcome run = convert(avi::buildAvi(recipe), {false, true, true});
        ASSERT_EQ(run.status, 0) << run.console;
        const std::vector<Frame> frames = framesOf(run.flc);
        ASSERT_EQ(frames[0].chunks.size(), 2u);
        EXPECT_EQ(frames[0].picture().type, kByteRun);
        const Picture pixels = play(run.flc).frames[0].pixels;
        Bytes expected;
        for (std::int32_t y = 0; y < height; ++y) {
            expected.insert(expected.end(), {1, 0xE0});
            expected.insert(expected.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
        }
        EXPECT_EQ(frames[0].picture().body, expected);
        EXPECT_EQ(conversionLines(run.console)[1], "0. RLE  272");
    }
}

// Flat red, flat red again, a cut to noise, the same noise, and the ring
// frame back to red: no change is the DELTA_FLC body of line 0 without
// packets (01 00 00 00, a chunk of 10 bytes); noise is one literal a line,
// shorter than its delta; the way back to red is one BYTE_RUN packet a line,
// smaller than the delta that repeats a word a line.
TEST(DeltaChoice, ListingOfNoChangeACutAndTheRingFrame) {
    const std::int32_t width = 32, height = 8;
    const Bytes red = flat(width, height, {255, 0, 0});
    const Bytes cut = noise(width, height, 9);
    for (const bool best : {false, true}) {
        SCOPED_TRACE(best ? "-best" : "fixed palette");
        const Outcome run = convert(avi::buildAvi(avi::dibMovieRecipe(width, height, {red, red, cut, cut})), {best, true, true});
        ASSERT_EQ(run.status, 0) << run.console;
        const std::vector<std::string> expected = {"Saving as movie.avi.flc", "0. RLE  24", "1. Delta 4", "2. RLE  272",
                                                   "3. Delta 4", "Ring/Loop Frame:", "4. RLE  24"};
        EXPECT_EQ(conversionLines(run.console), expected);
        const std::vector<Frame> frames = framesOf(run.flc);
        ASSERT_EQ(frames.size(), 5u);
        for (const std::size_t i : {1u, 3u}) {
            EXPECT_EQ(frames[i].picture().type, kDeltaFlc) << i;
            EXPECT_EQ(frames[i].picture().body, (Bytes{1, 0, 0, 0})) << i;
            EXPECT_EQ(frames[i].size, best ? 804u : 26u) << i;
        }
    }
}

// A movie list that ends early repeats its last picture: each repeated frame
// is no change from the one before.
TEST(DeltaChoice, FramesPastTheMovieListAreNoChange) {
    const std::int32_t width = 16, height = 8;
    avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, {movingSquare(width, height, 0), noise(width, height, 4)});
    recipe.totalFrames = 5;
    const Outcome run = convert(avi::buildAvi(recipe), {false, true, true});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::vector<Frame> frames = framesOf(run.flc);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[1].picture().type, kByteRun);
    for (const std::size_t i : {2u, 3u, 4u}) {
        EXPECT_EQ(frames[i].picture().type, kDeltaFlc) << i;
        EXPECT_EQ(frames[i].picture().body, (Bytes{1, 0, 0, 0})) << i;
    }
}

// Ties: a delta as long as the BYTE_RUN body is taken; one packet or word
// more and BYTE_RUN wins, also where both are small next to the picture.
TEST(DeltaChoice, TiesGoToTheDelta) {
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    struct Case {
        std::string name;
        std::int32_t width, height;
        Bytes before, after;
        std::int32_t byteRunLength;
        std::int32_t deltaLength;
    };
    std::vector<Case> cases;
    // The top k lines differ in their first word only, and the second
    // picture repeats its first word: each such line codes as its packet
    // count, one packet head and one word, so the delta is 2 + 6k bytes.
    const auto firstWordsChanged = [&](const Bytes& after, std::int32_t width, std::int32_t lines) {
        Bytes before = after;
        for (std::int32_t y = 0; y < lines; ++y) {
            const auto at = static_cast<std::size_t>(y * width * 3);
            std::fill(before.begin() + static_cast<std::ptrdiff_t>(at), before.begin() + static_cast<std::ptrdiff_t>(at + 6), 0);
        }
        return before;
    };
    {
        // 8 x 40, every line "a a a a b b b b": BYTE_RUN takes 5 bytes a line, 200 in all.
        const Bytes after = paint(8, 40, [&](std::int32_t x, std::int32_t) { return x < 4 ? red : blue; });
        for (const std::int32_t lines : {33, 34}) {
            cases.push_back({"ByteRunOf200AndDeltaOf" + std::to_string(lines) + "Lines", 8, 40,
                             firstWordsChanged(after, 8, lines), after, 200, 2 + 6 * lines});
        }
    }
    {
        // 32 x 8 flat: BYTE_RUN takes 3 bytes a line, 24 in all, the least
        // any picture of 8 lines can take.
        const Bytes after = flat(32, 8, red);
        for (const std::int32_t lines : {3, 4}) {
            cases.push_back({"ByteRunOf24AndDeltaOf" + std::to_string(lines) + "Lines", 32, 8,
                             firstWordsChanged(after, 32, lines), after, 24, 2 + 6 * lines});
        }
    }
    {
        // 16 x 1, no two neighbours alike: BYTE_RUN is one literal, 18
        // bytes.  k changed words at the start of the line take
        // 2 + 2 + 2 + 2k bytes.
        const Bytes after = paint(16, 1, [&](std::int32_t x, std::int32_t) {
            return Rgb{static_cast<std::uint8_t>(32 + 32 * (x % 7)), static_cast<std::uint8_t>(x * 16), 255};
        });
        for (const std::int32_t words : {6, 7}) {
            Bytes before = after;
            std::fill(before.begin(), before.begin() + 6 * words, 0);
            cases.push_back({"ByteRunOf18AndDeltaOf" + std::to_string(words) + "Words", 16, 1, before, after, 18,
                             6 + 2 * words});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run =
            convert(avi::buildAvi(avi::dibMovieRecipe(c.width, c.height, {c.before, c.after})), {false, true, true});
        ASSERT_EQ(run.status, 0) << run.console;
        const Playback shown = play(run.flc);
        ASSERT_EQ(shown.error, "");
        ASSERT_EQ(shown.frames.size(), 3u);

        // The lengths the case is built on.
        const Picture& picture = shown.frames[1].pixels;
        Bytes scratch(2 * reelpack::byteRunBodyBound(c.width, c.height));
        ASSERT_EQ(reelpack::ByteRunEncoder().encode(picture.data(), c.width, c.height, scratch.data(), scratch.size()),
                  c.byteRunLength);
        ASSERT_EQ(reelpack::encodeDeltaFlc(shown.frames[0].pixels.data(), picture.data(), c.width, c.height,
                                           scratch.data(), scratch.size()),
                  c.deltaLength);

        const bool deltaWins = c.deltaLength <= c.byteRunLength;
        const std::uint16_t chosen = deltaWins ? kDeltaFlc : kByteRun;
        const std::int32_t length = deltaWins ? c.deltaLength : c.byteRunLength;
        const Frame frame = framesOf(run.flc)[1];
        EXPECT_EQ(frame.picture().type, chosen);
        EXPECT_EQ(frame.picture().body.size(), static_cast<std::size_t>(length));
        std::string line = "1";
        line += methodText(chosen);
        line += std::to_string(length);
        EXPECT_EQ(conversionLines(run.console)[2], line);
    }
}

// ---- ffmpeg as the player ----------------------------------------------------------------

::testing::AssertionResult sameVideo(const Bytes& shown, const Bytes& expected, std::size_t width, std::size_t height) {
    return avi::sameVideo("ffmpeg", shown, expected, width, height);
}

struct RealMovie {
    const char* name;
    bool msvc;  // Video 1 from ffmpeg's msvideo1 encoder; else "DIB " through makeavi
    std::int32_t width, height, fps, frames;
};

class Ffmpeg : public avi::FfmpegTest {
protected:
    Ffmpeg() : FfmpegTest("reelpack-modes") {}

    // Makes movie.avi from ffmpeg's moving test pattern.  For a "DIB " movie
    // the raw frames (top row first, blue, green, red) go to bgrFrames.
    std::string makeMovie(const RealMovie& shape, Bytes* bgrFrames = nullptr) {
        return makeTestPatternMovie("movie.avi", shape.msvc, shape.width, shape.height, shape.fps, shape.frames,
                                    bgrFrames);
    }
};

struct DeltaPlayback {
    RealMovie movie;
    bool best;
};

const DeltaPlayback kDeltaPlaybacks[] = {
    {{"Dib", false, 64, 48, 10, 6}, false},
    {{"DibBest", false, 96, 64, 12, 5}, true},
    {{"VideoOne", true, 160, 120, 12, 6}, false},
    {{"VideoOneBest", true, 64, 48, 10, 5}, true},
};

void PrintTo(const DeltaPlayback& param, std::ostream* out) { *out << param.movie.name; }

class FfmpegDelta : public Ffmpeg, public ::testing::WithParamInterface<DeltaPlayback> {};

// ffmpeg shows the "-delta" file exactly as it shows the file without it:
// F + 1 frames, every pixel, the ring frame included.
TEST_P(FfmpegDelta, ShowsThePicturesOfTheFileWithoutDelta) {
    const DeltaPlayback& param = GetParam();
    const RealMovie& shape = param.movie;
    const std::string movie = makeMovie(shape);
    const std::vector<std::string> best = param.best ? std::vector<std::string>{"-best"} : std::vector<std::string>{};
    const std::string plain = convertCopy(movie, "plain.avi", best);
    std::vector<std::string> deltaOptions = {"-delta"};
    deltaOptions.insert(deltaOptions.end(), best.begin(), best.end());
    const std::string delta = convertCopy(movie, "delta.avi", deltaOptions);

    const Bytes deltaFile = readFile(delta);
    ASSERT_TRUE(wellFormed(deltaFile));
    const std::vector<Frame> frames = framesOf(deltaFile);
    ASSERT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Frame& frame) { return frame.picture().type == kDeltaFlc; }))
        << "the movie should give line deltas";

    const Bytes expected = decode(plain);
    const auto frameBytes = static_cast<std::size_t>(shape.width * shape.height * 3);
    ASSERT_EQ(expected.size(), frameBytes * static_cast<std::size_t>(shape.frames + 1)) << readLog();
    EXPECT_TRUE(sameVideo(decode(delta), expected, static_cast<std::size_t>(shape.width),
                          static_cast<std::size_t>(shape.height)));
}

INSTANTIATE_TEST_SUITE_P(Movies, FfmpegDelta, ::testing::ValuesIn(kDeltaPlaybacks),
                         [](const auto& info) { return std::string(info.param.movie.name); });

class FfmpegDeltaPackets : public Ffmpeg, public ::testing::WithParamInterface<MovieCase> {};

// The movies made here, whose deltas hold no change at all, long copies,
// repeats and column skips, and frames past the end of the movie list:
// ffmpeg shows the "-delta" file as the file
// without it.
TEST_P(FfmpegDeltaPackets, ShowThePicturesOfTheFileWithoutDelta) {
    const avi::MovieRecipe recipe = GetParam().movie();
    const std::string movie = folder_.file("movie.avi");
    writeFile(movie, avi::buildAvi(recipe));
    const std::string plain = convertCopy(movie, "plain.avi", {});
    const std::string delta = convertCopy(movie, "delta.avi", {"-delta"});
    const auto width = static_cast<std::size_t>(recipe.width), height = static_cast<std::size_t>(std::abs(recipe.height));
    const std::size_t frameCount = recipe.totalFrames.value_or(static_cast<std::uint32_t>(recipe.frames.size())) + 1u;
    const Bytes expected = decode(plain);
    ASSERT_EQ(expected.size(), frameCount * width * height * 3) << readLog();
    EXPECT_TRUE(sameVideo(decode(delta), expected, width, height));
}

// ffmpeg opens no FLC file of a picture much taller than 4096 lines, in any
// mode, so the tall picture is played back only by the player above.
std::vector<MovieCase> moviesFfmpegOpens() {
    std::vector<MovieCase> movies;
    std::copy_if(std::begin(kMovieCases), std::end(kMovieCases), std::back_inserter(movies),
                 [](const MovieCase& movie) { return std::abs(movie.movie().height) <= 4096; });
    return movies;
}

INSTANTIATE_TEST_SUITE_P(Movies, FfmpegDeltaPackets, ::testing::ValuesIn(moviesFfmpegOpens()),
                         [](const auto& info) { return std::string(info.param.name); });

class FfmpegBest : public Ffmpeg, public ::testing::WithParamInterface<const char*> {};

// Every frame shown through its own palette: the pictures and palettes the
// best-colour routines make from the movie's 24-bit frames, pixel for pixel.
TEST_P(FfmpegBest, ShowsEveryFrameThroughItsOwnPalette) {
    const RealMovie shape{"", false, 64, 48, 10, 5};
    Bytes bgr;
    const std::string movie = makeMovie(shape, &bgr);
    const auto width = static_cast<std::size_t>(shape.width), height = static_cast<std::size_t>(shape.height);
    const std::size_t frameBytes = width * height * 3;
    ASSERT_EQ(bgr.size(), frameBytes * static_cast<std::size_t>(shape.frames));

    std::vector<std::string> options = {"-best"};
    if (std::string(GetParam()) == "Delta") options.push_back("-delta");
    const std::string flc = convertCopy(movie, "best.avi", options);

    Bytes expected;
    for (std::int32_t f = 0; f <= shape.frames; ++f) {
        // The stored frame: rows bottom row first (the ring frame is frame 0).
        const std::size_t first = static_cast<std::size_t>(f < shape.frames ? f : 0) * frameBytes;
        Bytes dib;
        for (std::size_t y = height; y-- > 0;) {
            const auto row = bgr.begin() + static_cast<std::ptrdiff_t>(first + y * width * 3);
            dib.insert(dib.end(), row, row + static_cast<std::ptrdiff_t>(width * 3));
        }
        const BestFrame best = bestColourOf(dib, shape.width, shape.height);
        for (const std::uint8_t value : best.pixels) {
            expected.insert(expected.end(), best.palette.begin() + 3 * value, best.palette.begin() + 3 * value + 3);
        }
    }
    EXPECT_TRUE(sameVideo(decode(flc), expected, width, height));
}

INSTANTIATE_TEST_SUITE_P(Modes, FfmpegBest, ::testing::Values("Alone", "Delta"));


}  // namespace
