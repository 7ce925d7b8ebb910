// Whole conversions: AVI byte images built here go through the run (in memory,
// or through real files and the real program), and the FLC files that come out
// are taken apart and played frame by frame by the tests' FLC reader and
// player (tests/support/flcread, flcplay).
//
// What is checked: the F + 1 frames (the last one the ring frame), the colour
// chunk of frame 0, the "-debug" listing, how the movie list is walked (audio
// and index chunks, "LIST rec " groups, pad bytes, other streams, its end),
// dropped and missing frames, the refusals made before any output exists, and
// that no run leaves a half-written or temporary file behind, even when it is
// interrupted.
#include "run/reelpack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avibuilder.h"
#include "flccheck.h"
#include "flcplay.h"
#include "memoryrun.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
namespace fs = std::filesystem;
using avi::Bytes;
using avi::dibFrameTopDown;
using avi::MsvcBlocks;
using avi::conversionLines;
using avi::readFile;
using avi::splitLines;
using avi::TempFolder;
using avi::writeFile;
using reelpack::aviwrite::FourCC;
using Picture = std::vector<std::uint8_t>;  // 3-3-2 values, top row first

// ---- pictures ------------------------------------------------------------------

// The 3-3-2 value of a 24-bit colour: top 3 bits of red and green, top 2 of blue.
std::uint8_t quantise(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>((red & 0xE0) | ((green >> 5) << 2) | (blue >> 6));
}

// RGB pixels, top row first, that vary across the picture and from seed to seed.
Bytes rgbPattern(std::int32_t width, std::int32_t height, int seed) {
    Bytes rgb;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x * 40 + y * 8 + seed * 70));
            rgb.push_back(static_cast<std::uint8_t>(x * 16 + y * 50 + seed * 30));
            rgb.push_back(static_cast<std::uint8_t>(x * 9 + y * 33 + seed * 100));
        }
    }
    return rgb;
}

Bytes rgbFlat(std::int32_t width, std::int32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    Bytes rgb;
    for (std::int32_t i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {red, green, blue});
    return rgb;
}

Picture quantised(const Bytes& rgb) {
    Picture picture;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) picture.push_back(quantise(rgb[i], rgb[i + 1], rgb[i + 2]));
    return picture;
}

// ---- Microsoft Video 1 frames made of solid blocks and skips ----------------------

// Paints the coded blocks onto picture, as a decoder of the format would.
void paintMsvc(Picture& picture, std::int32_t width, std::int32_t height, const MsvcBlocks& blocks) {
    const std::int32_t blocksPerRow = width / 4;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (!blocks[k]) continue;
        const std::uint16_t word = *blocks[k];
        const auto value = static_cast<std::uint8_t>((((word >> 10) & 31) >> 2) << 5 | (((word >> 5) & 31) >> 2) << 2 |
                                                     ((word & 31) >> 3));
        const std::int32_t left = static_cast<std::int32_t>(k) % blocksPerRow * 4;
        const std::int32_t bottom = height - 1 - static_cast<std::int32_t>(k) / blocksPerRow * 4;
        for (std::int32_t y = bottom - 3; y <= bottom; ++y)
            for (std::int32_t x = left; x < left + 4; ++x) picture[static_cast<std::size_t>(y * width + x)] = value;
    }
}

constexpr std::uint16_t kRed555 = 0x7C00;
constexpr std::uint16_t kGreen555 = 0x03E0;
constexpr std::uint16_t kBlue555 = 0x001F;
constexpr std::uint16_t kWhite555 = 0x7FFF;
constexpr std::uint16_t kGrey555 = 0x4210;

// ---- reading FLC files back ----------------------------------------------------

// An FLC file of the default mode, taken apart and played by the tests' reader
// (tests/support/flcread, flcplay).
struct FlcFile {
    avi::FlcHeader header;
    std::vector<avi::Frame> frames;
    std::vector<Picture> pictures;  // what each frame shows
    std::string error;              // empty when the file is well formed
};

// The fixed 3-3-2 palette: entry i is its top 3 bits of red, 3 of green and 2
// of blue, each spread over 0..255.
avi::PaletteBytes palette332() {
    avi::PaletteBytes palette{};
    for (std::size_t i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<std::uint8_t>((i >> 5) * 36);
        palette[3 * i + 1] = static_cast<std::uint8_t>(((i >> 2) & 7) * 36);
        palette[3 * i + 2] = static_cast<std::uint8_t>((i & 3) * 85);
    }
    return palette;
}

bool allZero(const Bytes& file, std::size_t from, std::size_t to) {
    return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t byte) { return byte == 0; });
}

// Beyond a complete file (every size covering exactly its bytes, F + 1
// frames, one picture a frame), the default mode writes header flags and
// unused header bytes of 0, reserved frame bytes of 0, and the colour chunk
// first in its frame with the fixed 3-3-2 palette; and every frame plays.
FlcFile parseFlc(const Bytes& file) {
    FlcFile flc;
    const auto fail = [&](const std::string& why) {
        flc.error = why;
        return flc;
    };
    const avi::FlcReport report = avi::checkFlcFile(file);
    if (!report.ok()) return fail(report.problem);
    flc.header = avi::readFlc(file).header;
    if (flc.header.flags != 0) return fail("header flags not 0");
    if (!allZero(file, 18, 128)) return fail("unused header bytes not 0");
    flc.frames = avi::framesOf(file);
    for (std::size_t f = 0; f < flc.frames.size(); ++f) {
        const avi::Frame& frame = flc.frames[f];
        const std::string where = "frame " + std::to_string(f) + ": ";
        if (!allZero(file, frame.offset + 8, frame.offset + 16)) return fail(where + "reserved bytes not 0");
        for (std::size_t c = 0; c < frame.chunks.size(); ++c) {
            if (frame.chunks[c].type != avi::kColour256) continue;
            avi::PaletteBytes palette{};
            if (c != 0) return fail(where + "colour chunk not first");
            if (!avi::walkPalette(frame.chunks[c].body, palette.data()).empty() || palette != palette332())
                return fail(where + "palette not the fixed 3-3-2 one");
        }
    }
    const avi::Playback shown = avi::play(file);
    if (!shown.error.empty()) return fail(shown.error);
    for (const avi::Shown& frame : shown.frames) flc.pictures.push_back(frame.pixels);
    return flc;
}

// ---- running conversions ---------------------------------------------------------

struct Outcome {
    int status = -1;
    std::string console;
    Bytes flc;
    bool finished = false;
};

Outcome convertBytes(const Bytes& aviBytes, bool debugMode = false) {
    reelpack::Options options;
    options.debugMode = debugMode;
    const reelpack::testing::MemoryRun run = reelpack::testing::runInMemory(aviBytes, options);
    return {run.status, run.console, run.output, run.finished};
}

// A line that names k frames found out of f.
bool countsFrames(const std::string& line, int found, int total) {
    return std::regex_search(line, std::regex("\\b" + std::to_string(found) + "\\b.*\\b" + std::to_string(total) + "\\b"));
}

// ---- movies ------------------------------------------------------------------------

// A movie whose header list comes from recipe and whose movie list body is
// written by fill; after writes what follows the movie list.  movieListSize
// overrides the movie list's size field.
Bytes customMovie(const avi::MovieRecipe& recipe, const std::function<void(avi::RiffWriter&)>& fill,
                  std::optional<std::uint32_t> movieListSize = {},
                  const std::function<void(avi::RiffWriter&)>& after = {}) {
    avi::RiffWriter riff;
    riff.list(
        "AVI ",
        [&](avi::RiffWriter& body) {
            avi::appendMovieHeaders(body, recipe);
            body.list("movi", fill, movieListSize);
            if (after) after(body);
        },
        std::nullopt, "RIFF");
    return riff.bytes();
}

// ---- F + 1 frames, the palette and the ring frame ------------------------------------

TEST(ConvertFrames, DibMovieGivesEveryFrameThenTheRingFrame) {
    const std::int32_t width = 32, height = 8;
    const std::vector<Bytes> rgb = {rgbPattern(width, height, 0), rgbFlat(width, height, 200, 100, 50),
                                    rgbPattern(width, height, 2)};
    avi::MovieRecipe recipe = avi::dibMovieRecipe(width, height, rgb);
    recipe.scale = 1;
    recipe.rate = 12;
    const Outcome run = convertBytes(avi::buildAvi(recipe));
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_TRUE(run.finished);
    const FlcFile flc = parseFlc(run.flc);
    ASSERT_EQ(flc.error, "");

    const std::uint32_t pixels = width * height;
    EXPECT_EQ(flc.header.magic, 0xAF12);
    EXPECT_EQ(flc.header.frameCount, 3);
    EXPECT_EQ(flc.header.width, width);
    EXPECT_EQ(flc.header.height, height);
    EXPECT_EQ(flc.header.depth, 8);
    EXPECT_EQ(flc.header.speed, 83);
    EXPECT_EQ(flc.header.size, 4 * (pixels + 800) + 128);
    EXPECT_GT(flc.header.size, run.flc.size());

    ASSERT_EQ(flc.frames.size(), 4u);
    EXPECT_TRUE(flc.frames[0].hasPalette());
    EXPECT_EQ(flc.frames[0].chunkCount, 2);
    EXPECT_EQ(flc.frames[0].picture().type, 16);
    EXPECT_EQ(flc.frames[0].size, pixels + 800);
    EXPECT_EQ(flc.frames[1].picture().type, 15) << "a flat picture is byte-run coded";
    for (std::size_t i = 1; i < flc.frames.size(); ++i) {
        EXPECT_FALSE(flc.frames[i].hasPalette()) << i;
        EXPECT_EQ(flc.frames[i].chunkCount, 1) << i;
        EXPECT_EQ(flc.frames[i].size, flc.frames[i].picture().body.size() + 22) << i;
    }
    const std::vector<Picture>& pictures = flc.pictures;
    EXPECT_EQ(pictures[0], quantised(rgb[0]));
    EXPECT_EQ(pictures[1], quantised(rgb[1]));
    EXPECT_EQ(pictures[2], quantised(rgb[2]));
    EXPECT_EQ(pictures[3], quantised(rgb[0])) << "the ring frame shows the first picture";
}

TEST(ConvertFrames, DebugListingOfTwoFramesAndNoFrameLinesWithoutIt) {
    // 32 x 8 flat pictures: each line is one run, 3 bytes with its packet count.
    const std::int32_t width = 32, height = 8;
    const Bytes movie =
        avi::buildAvi(avi::dibMovieRecipe(width, height, {rgbFlat(width, height, 255, 0, 0), rgbFlat(width, height, 0, 0, 255)}));
    const Outcome listed = convertBytes(movie, true);
    ASSERT_EQ(listed.status, 0) << listed.console;
    const std::vector<std::string> expected = {"Saving as movie.avi.flc", "0. Copy 256", "1. RLE  24",
                                               "Ring/Loop Frame:", "2. RLE  24"};
    EXPECT_EQ(conversionLines(listed.console), expected);

    const Outcome quiet = convertBytes(movie, false);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(conversionLines(quiet.console), std::vector<std::string>{"Saving as movie.avi.flc"});
    EXPECT_EQ(quiet.flc, listed.flc);
}

// ---- the movie list: which chunks are frames ------------------------------------------

// A movie, the pictures its FLC file must show (F + 1 of them) and, when the
// movie list runs out early, how many frames it holds.
struct MovieCase {
    Bytes movie;
    std::int32_t width = 0, height = 0;
    std::vector<Picture> pictures;
    std::optional<int> framesFound;
};

struct MovieListCase {
    const char* name;
    std::function<MovieCase()> make;
};

constexpr std::int32_t kW = 8, kH = 4;
constexpr std::size_t kDibBytes = kW * kH * 3;

std::vector<Bytes> threeRgb() { return {rgbPattern(kW, kH, 1), rgbPattern(kW, kH, 2), rgbPattern(kW, kH, 3)}; }

MovieCase dibCase(const avi::MovieRecipe& recipe, const std::vector<Bytes>& rgb, const std::vector<int>& shown,
                  std::optional<int> found = {}) {
    MovieCase c;
    c.movie = avi::buildAvi(recipe);
    c.width = recipe.width;
    c.height = std::abs(recipe.height);
    for (int i : shown) c.pictures.push_back(quantised(rgb[static_cast<std::size_t>(i)]));
    c.framesFound = found;
    return c;
}

// Expected pictures of an MSVC movie whose frames are painted in order; the
// ring frame paints the first frame's blocks onto the last picture.
std::vector<Picture> msvcPictures(std::int32_t width, std::int32_t height, const std::vector<MsvcBlocks>& frames) {
    std::vector<Picture> pictures;
    Picture picture(static_cast<std::size_t>(width * height), 0);
    for (const MsvcBlocks& blocks : frames) {
        paintMsvc(picture, width, height, blocks);
        pictures.push_back(picture);
    }
    paintMsvc(picture, width, height, frames.front());
    pictures.push_back(picture);
    return pictures;
}

// Three Video 1 frames at 8 x 8 (four blocks): the first leaves one block out.
std::vector<MsvcBlocks> threeMsvc() {
    return {{kRed555, std::nullopt, kGreen555, kBlue555},
            {kWhite555, kWhite555, kWhite555, kWhite555},
            {std::nullopt, kGrey555, std::nullopt, std::nullopt}};
}

const MovieListCase kMovieListCases[] = {
    {"OnlyFrameChunks",
     [] { return dibCase(avi::dibMovieRecipe(kW, kH, threeRgb()), threeRgb(), {0, 1, 2, 0}); }},
    {"OneFrame",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         return dibCase(avi::dibMovieRecipe(kW, kH, {rgb[0]}), rgb, {0, 0});
     }},
    {"MoreFrameChunksThanDeclared",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.totalFrames = 2;
         return dibCase(recipe, threeRgb(), {0, 1, 0});
     }},
    {"AudioInterleavedOddSizes",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.secondStream = avi::SecondStream::audio;  // a 16-byte PCM format
         recipe.audioChunkSizes = {3, 5, 1};
         return dibCase(recipe, threeRgb(), {0, 1, 2, 0});
     }},
    {"RecordListsWithAudio",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.secondStream = avi::SecondStream::audio;
         recipe.audioChunkSizes = {7, 0, 9};
         recipe.recLists = true;
         return dibCase(recipe, threeRgb(), {0, 1, 2, 0});
     }},
    {"SecondVideoStreamChunksPassedOver",
     [] {
         // Stream 1 is video too, and its chunks are the size of a frame.
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.secondStream = avi::SecondStream::video;
         recipe.secondHandler = "DIB ";
         recipe.audioId = "01db";
         recipe.audioChunkSizes = {kDibBytes, kDibBytes, kDibBytes};
         return dibCase(recipe, threeRgb(), {0, 1, 2, 0});
     }},
    {"VideoIsStreamOne",
     [] {
         // Audio first: the video's chunks are "01db"; a stray "00db" is not ours.
         const std::vector<Bytes> rgb = threeRgb();
         const avi::MovieRecipe shape = avi::dibMovieRecipe(kW, kH, rgb);
         avi::RiffWriter riff;
         riff.list(
             "AVI ",
             [&](avi::RiffWriter& body) {
                 reelpack::aviwrite::AviMainHeader mainHeader;
                 mainHeader.totalFrames = 3;
                 mainHeader.streams = 2;
                 const auto wave = reelpack::aviwrite::makePcmFormat(1, 8000, 16);
                 const std::vector<reelpack::aviwrite::StreamRecords> streams = {
                     {reelpack::aviwrite::makeAudioStreamHeader(wave, 100), reelpack::aviwrite::toBytes(wave)},
                     {reelpack::aviwrite::makeVideoStreamHeader("DIB ", 1, 12, 3, kW, kH, kDibBytes),
                      avi::bitmapInfoHeader(kW, kH)}};
                 reelpack::aviwrite::appendHeaderList(body, mainHeader, streams);
                 body.list("movi", [&](avi::RiffWriter& movie) {
                     for (std::size_t i = 0; i < 3; ++i) {
                         movie.chunk("00wb", Bytes(5, 0x11));
                         movie.chunk("00db", avi::dibFrameFromTopDown(rgbPattern(kW, kH, 9), kW, kH));
                         movie.chunk("01db", shape.frames[i]);
                     }
                 });
             },
             std::nullopt, "RIFF");
         MovieCase c = dibCase(shape, rgb, {0, 1, 2, 0});
         c.movie = riff.bytes();
         return c;
     }},
    {"JunkAndIndexPiecesInsideTheMovieList",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         const avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, rgb);
         MovieCase c = dibCase(recipe, rgb, {0, 1, 2, 0});
         c.movie = customMovie(recipe, [&](avi::RiffWriter& movie) {
             movie.chunk("JUNK", Bytes(3, 0xEE));
             movie.chunk("00db", recipe.frames[0]);
             movie.chunk("ix00", Bytes(33, 0xDD));
             movie.chunk("00db", recipe.frames[1]);
             movie.chunk("JUNK", Bytes(kDibBytes + 1, 0xCC));
             movie.chunk("00db", recipe.frames[2]);
         });
         return c;
     }},
    {"AviHeaderOf64Bytes",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         const avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, rgb);
         avi::RiffWriter riff;
         riff.list(
             "AVI ",
             [&](avi::RiffWriter& body) {
                 body.list("hdrl", [&](avi::RiffWriter& hdrl) {
                     Bytes mainHeader = avi::aviMainHeader(3, kW, kH);
                     mainHeader.insert(mainHeader.end(), 8, 0xEE);
                     hdrl.chunk("avih", mainHeader);
                     hdrl.list("strl", [&](avi::RiffWriter& strl) {
                         strl.chunk("strh", avi::streamHeader("vids", "DIB ", 1, 12, 3));
                         strl.chunk("strf", avi::bitmapInfoHeader(kW, kH));
                     });
                 });
                 body.list("movi", [&](avi::RiffWriter& movie) {
                     for (const Bytes& frame : recipe.frames) movie.chunk("00db", frame);
                 });
             },
             std::nullopt, "RIFF");
         MovieCase c = dibCase(recipe, rgb, {0, 1, 2, 0});
         c.movie = riff.bytes();
         return c;
     }},
    {"TopDownDibKeepsStoredRowOrder",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, rgb);
         recipe.height = -kH;
         recipe.frames.clear();
         for (const Bytes& picture : rgb) recipe.frames.push_back(dibFrameTopDown(picture));
         return dibCase(recipe, rgb, {0, 1, 2, 0});
     }},
    {"ZeroSizeDibFrameRepeatsThePictureBefore",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, rgb);
         recipe.frames.insert(recipe.frames.begin() + 1, Bytes{});
         recipe.frames.insert(recipe.frames.begin() + 3, Bytes{});
         return dibCase(recipe, rgb, {0, 0, 1, 1, 2, 0});
     }},
    {"MsvcInterleavedWithOddAudio",
     [] {
         avi::MovieRecipe recipe = avi::msvcMovieRecipe(8, 8, threeMsvc());
         recipe.secondStream = avi::SecondStream::audio;
         recipe.audioChunkSizes = {1, 3, 5};
         MovieCase c;
         c.movie = avi::buildAvi(recipe);
         c.width = c.height = 8;
         c.pictures = msvcPictures(8, 8, threeMsvc());
         return c;
     }},
    {"MsvcZeroSizeFrameAndRingOntoTheLastPicture",
     [] {
         std::vector<MsvcBlocks> frames = threeMsvc();
         avi::MovieRecipe recipe = avi::msvcMovieRecipe(8, 8, frames);
         recipe.frames.insert(recipe.frames.begin() + 2, Bytes{});
         frames.insert(frames.begin() + 2, MsvcBlocks{});  // paints nothing
         MovieCase c;
         c.movie = avi::buildAvi(recipe);
         c.width = c.height = 8;
         c.pictures = msvcPictures(8, 8, frames);
         // The ring frame: red, green and blue blocks over the last picture,
         // whose second block (grey) the first frame does not code.
         EXPECT_NE(c.pictures.back(), c.pictures.front());
         return c;
     }},
    {"MsvcChunkLongerThanAFrameCanUse",
     [] {
         // Frame 1 carries 200 bytes of zeros and what looks like a frame
         // chunk after its codes: past what an 8 x 8 frame can use, all of
         // it is passed over.
         const std::vector<MsvcBlocks> frames = threeMsvc();
         avi::MovieRecipe recipe = avi::msvcMovieRecipe(8, 8, frames);
         Bytes& padded = recipe.frames[1];
         padded.insert(padded.end(), 200, 0);
         const Bytes fake = avi::msvcSolidFrame({kRed555, kRed555, kRed555, kRed555});
         padded.insert(padded.end(), {'0', '0', 'd', 'c', static_cast<std::uint8_t>(fake.size()), 0, 0, 0});
         padded.insert(padded.end(), fake.begin(), fake.end());
         MovieCase c;
         c.movie = avi::buildAvi(recipe);
         c.width = c.height = 8;
         c.pictures = msvcPictures(8, 8, frames);
         return c;
     }},
    {"IndexAfterTheMovieListIsNoFrame",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.totalFrames = 4;
         recipe.index = true;
         return dibCase(recipe, threeRgb(), {0, 1, 2, 2, 0}, 3);
     }},
    {"FrameChunkAfterTheMovieListIsNoFrame",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, rgb);
         recipe.totalFrames = 4;
         MovieCase c = dibCase(recipe, rgb, {0, 1, 2, 2, 0}, 3);
         c.movie = customMovie(
             recipe,
             [&](avi::RiffWriter& movie) {
                 for (const Bytes& frame : recipe.frames) movie.chunk("00db", frame);
             },
             std::nullopt,
             [&](avi::RiffWriter& after) { after.chunk("00db", avi::dibFrameFromTopDown(rgbPattern(kW, kH, 7), kW, kH)); });
         return c;
     }},
    {"MovieListSizeEndsBeforeTheFile",
     [] {
         // The declared size covers two frames; the third follows in the file.
         const std::vector<Bytes> rgb = threeRgb();
         const avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, rgb);
         MovieCase c = dibCase(recipe, rgb, {0, 1, 1, 0}, 2);
         c.movie = customMovie(
             recipe,
             [&](avi::RiffWriter& movie) {
                 for (const Bytes& frame : recipe.frames) movie.chunk("00db", frame);
             },
             static_cast<std::uint32_t>(4 + 2 * (8 + kDibBytes)));
         return c;
     }},
    {"FileEndsAfterTwoOfFourFrames",
     [] {
         const std::vector<Bytes> rgb = threeRgb();
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, {rgb[0], rgb[1]});
         recipe.totalFrames = 4;
         recipe.index = false;
         MovieCase c = dibCase(recipe, rgb, {0, 1, 1, 1, 0}, 2);
         c.movie = customMovie(
             recipe,
             [&](avi::RiffWriter& movie) {
                 for (const Bytes& frame : recipe.frames) movie.chunk("00db", frame);
             },
             static_cast<std::uint32_t>(4 + 4 * (8 + kDibBytes)));
         return c;
     }},
    {"FrameCutShortByTheEndOfTheFile",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.index = false;
         MovieCase c = dibCase(recipe, threeRgb(), {0, 1, 1, 0}, 2);
         c.movie.resize(c.movie.size() - 1);
         return c;
     }},
};

class MovieListWalk : public ::testing::TestWithParam<MovieListCase> {};

TEST_P(MovieListWalk, FramesShowTheExpectedPictures) {
    const MovieCase c = GetParam().make();
    const Outcome run = convertBytes(c.movie);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_TRUE(run.finished);
    const FlcFile flc = parseFlc(run.flc);
    ASSERT_EQ(flc.error, "");
    EXPECT_EQ(flc.header.width, c.width);
    EXPECT_EQ(flc.header.height, c.height);
    EXPECT_EQ(flc.header.frameCount + 1u, c.pictures.size());
    ASSERT_EQ(flc.frames.size(), c.pictures.size());
    const std::vector<Picture>& pictures = flc.pictures;
    for (std::size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], c.pictures[i]) << "frame " << i;

    const std::vector<std::string> lines = conversionLines(run.console);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Saving as movie.avi.flc");
    if (c.framesFound) {
        ASSERT_EQ(lines.size(), 2u) << run.console;
        EXPECT_TRUE(countsFrames(lines[1], *c.framesFound, flc.header.frameCount)) << lines[1];
    } else {
        EXPECT_EQ(lines.size(), 1u) << run.console;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieListWalk, ::testing::ValuesIn(kMovieListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- runs that fail once the output exists ----------------------------------------------

struct LoopFailureCase {
    const char* name;
    std::function<Bytes()> make;
    std::uint64_t failAfter = UINT64_MAX;  // bytes the output takes
};

const LoopFailureCase kLoopFailures[] = {
    {"NoFrameOfTheVideoStream",
     [] {
         const avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         return customMovie(recipe, [](avi::RiffWriter& movie) {
             movie.chunk("01wb", Bytes(9, 1));
             movie.chunk("JUNK", Bytes(kDibBytes, 2));
         });
     }},
    {"EmptyMovieList",
     [] {
         const avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         return customMovie(recipe, [](avi::RiffWriter&) {});
     }},
    {"FirstFrameCutShort",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, {rgbPattern(kW, kH, 1)});
         recipe.index = false;
         Bytes movie = avi::buildAvi(recipe);
         movie.resize(movie.size() - 10);
         return movie;
     }},
    {"DibFrameOneByteShort",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.frames[1].pop_back();
         return avi::buildAvi(recipe);
     }},
    {"DibFrameOfAnotherSize",
     [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.frames[2] = Bytes(kDibBytes * 2, 0x40);
         return avi::buildAvi(recipe);
     }},
    {"OutputRefusesBytes", [] { return avi::buildAvi(avi::dibMovieRecipe(kW, kH, threeRgb())); }, 1000},
};

class LoopFailure : public ::testing::TestWithParam<LoopFailureCase> {};

TEST_P(LoopFailure, OneLineStatusOneAndNoOutput) {
    const LoopFailureCase& c = GetParam();
    const Bytes movie = c.make();
    reelpack::MemoryInput input(movie);
    reelpack::MemoryOutputTarget target;
    target.failAfter(c.failAfter);
    reelpack::Console console(nullptr, true);
    const int status = reelpack::runOnStreams(input, target, reelpack::Options{}, console);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(target.finished());
    EXPECT_TRUE(target.bytes().empty()) << "the output is dropped";
    const std::vector<std::string> lines = conversionLines(console.kept());
    ASSERT_EQ(lines.size(), 2u) << console.kept();
    EXPECT_EQ(lines[0], "Saving as movie.avi.flc");
    EXPECT_FALSE(lines[1].empty());
    if (c.failAfter != UINT64_MAX) {
        EXPECT_EQ(lines[1], "Exception caught creating output file!");
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, LoopFailure, ::testing::ValuesIn(kLoopFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- refusals before the output exists ----------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(avi::MovieRecipe&)> change;
};

const RefusalCase kRefusals[] = {
    {"WidthZero", [](avi::MovieRecipe& s) { s.width = 0; }},
    {"WidthNegative", [](avi::MovieRecipe& s) { s.width = -8; }},
    {"HeightZero", [](avi::MovieRecipe& s) { s.height = 0; }},
    {"WidthAbove65535", [](avi::MovieRecipe& s) { s.width = 65536; }},
    {"HeightAbove65535", [](avi::MovieRecipe& s) { s.height = 65536; }},
    {"NegativeHeightAbove65535", [](avi::MovieRecipe& s) { s.height = -65536; }},
    {"PictureTooLargeForMemory",
     [](avi::MovieRecipe& s) {
         s.width = 65532;
         s.height = 65535;
     }},
    {"DibOf4Bits", [](avi::MovieRecipe& s) { s.bitCount = 4; }},
    {"DibOf1Bit", [](avi::MovieRecipe& s) { s.bitCount = 1; }},
    {"DibOf8Bits", [](avi::MovieRecipe& s) { s.bitCount = 8; }},
    {"MsvcOf24Bits",
     [](avi::MovieRecipe& s) {
         s.handler = "MSVC";
         s.bitCount = 24;
     }},
    {"MsvcOf8Bits",
     [](avi::MovieRecipe& s) {
         s.handler = "MSVC";
         s.bitCount = 8;
     }},
    {"MsvcTopDown",
     [](avi::MovieRecipe& s) {
         s.handler = "MSVC";
         s.bitCount = 16;
         s.height = -s.height;
     }},
    {"FramesAbove65535", [](avi::MovieRecipe& s) { s.totalFrames = 65536; }},
    {"FramesAllBitsSet", [](avi::MovieRecipe& s) { s.totalFrames = 0xFFFFFFFF; }},
    {"RateZero", [](avi::MovieRecipe& s) { s.rate = 0; }},
    {"RateNegative", [](avi::MovieRecipe& s) { s.rate = 0xFFFFFFFF; }},
    {"ScaleNegative", [](avi::MovieRecipe& s) { s.scale = 0xFFFFFFFF; }},
    {"DelayAbove65535", [](avi::MovieRecipe& s) {
         s.scale = 66;
         s.rate = 1;
     }},
    {"DelayThatWrapsIn32Bits", [](avi::MovieRecipe& s) {
         // 4294968 x 1000 is 704 more than 2^32: only 64 bits see how long the delay is.
         s.scale = 4294968;
         s.rate = 1;
     }},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OneLineBeforeTheOutputIsCreated) {
    avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
    GetParam().change(recipe);
    const Outcome run = convertBytes(avi::buildAvi(recipe));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.flc.empty());
    const std::vector<std::string> lines = conversionLines(run.console);
    ASSERT_EQ(lines.size(), 1u) << run.console;
    EXPECT_EQ(lines[0].rfind("Saving as", 0), std::string::npos) << lines[0];
    EXPECT_FALSE(lines[0].empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Values at the edges of what is accepted; each converts in full.
struct EdgeCase {
    const char* name;
    std::int32_t width = kW, height = kH;
    std::uint32_t frames = 2;
    std::uint32_t scale = 1, rate = 12;
    std::uint16_t speed = 83;
};

const EdgeCase kEdges[] = {
    {"Frames32768", 4, 1, 32768},
    {"Frames65535", 4, 1, 65535},
    {"DelayOf65535", kW, kH, 2, 65535, 1000, 65535},
    {"ScaleZero", kW, kH, 2, 0, 25, 0},
    // A time base of 100 ns: dwScale x 1000 needs more than 32 bits.
    {"ScaleInHundredNanoseconds", kW, kH, 2, 10000000, 250000000, 40},
    {"Width65532", 65532, 1},
    {"Height65535", 4, 65535},
    {"TopDownHeight65535", 4, -65535},
};

class Edge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edge, ConvertsEveryFrame) {
    const EdgeCase& c = GetParam();
    const std::int32_t rows = std::abs(c.height);
    const Bytes rgb = rgbPattern(c.width, rows, 5);
    avi::MovieRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.scale = c.scale;
    recipe.rate = c.rate;
    recipe.index = false;
    Bytes frame = c.height < 0 ? dibFrameTopDown(rgb) : avi::dibFrameFromTopDown(rgb, c.width, rows);
    recipe.frames.assign(c.frames, frame);
    const Outcome run = convertBytes(avi::buildAvi(recipe));
    ASSERT_EQ(run.status, 0) << conversionLines(run.console).back();
    const FlcFile flc = parseFlc(run.flc);
    ASSERT_EQ(flc.error, "");
    EXPECT_EQ(flc.header.frameCount, c.frames);
    EXPECT_EQ(flc.header.width, c.width);
    EXPECT_EQ(flc.header.height, rows);
    EXPECT_EQ(flc.header.speed, c.speed);
    ASSERT_EQ(flc.frames.size(), c.frames + 1);
    EXPECT_EQ(flc.pictures.front(), quantised(rgb));
    EXPECT_EQ(flc.pictures.back(), quantised(rgb));
}

INSTANTIATE_TEST_SUITE_P(Headers, Edge, ::testing::ValuesIn(kEdges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- real files ----------------------------------------------------------------------------

fs::perms modeOf(const std::string& name) { return fs::status(name).permissions() & fs::perms::all; }

struct FileRun {
    int status = -1;
    std::string console;
};

FileRun runOnFile(const std::string& input, bool debugMode = false) {
    reelpack::Console console(nullptr, true);
    std::vector<std::string> arguments = {"reelpack", input};
    if (debugMode) arguments.push_back("-debug");
    FileRun run;
    run.status = reelpack::runReelpack(arguments, console);
    run.console = console.kept();
    return run;
}

Bytes goodMovie() { return avi::buildAvi(avi::dibMovieRecipe(kW, kH, threeRgb())); }

TEST(OnDisk, FinishedFileIsTheOnlyNewEntryAndMatchesTheMemoryRun) {
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("clip.avi");
    writeFile(input, goodMovie());
    const FileRun run = runOnFile(input);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    const std::vector<std::string> lines = conversionLines(run.console);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Saving as " + input + ".flc");
    EXPECT_EQ(readFile(input + ".flc"), convertBytes(goodMovie()).flc);
}

TEST(OnDisk, FinishedFileGetsTheModeOfANewFile) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
        TempFolder folder("reelpack-convert");
        const std::string input = folder.file("clip.avi");
        writeFile(input, goodMovie());
        // An older output of mode 0600 is replaced; the new one's mode comes from the umask.
        writeFile(input + ".flc", Bytes{1, 2, 3});
        fs::permissions(input + ".flc", fs::perms::owner_read | fs::perms::owner_write);
        const mode_t previous = ::umask(mask);
        const FileRun run = runOnFile(input);
        ::umask(previous);
        ASSERT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(modeOf(input + ".flc"), static_cast<fs::perms>(0666 & ~mask)) << "umask " << std::oct << mask;
        EXPECT_EQ(folder.names(), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    }
}

struct FailingFile {
    const char* name;
    std::function<Bytes()> make;
};

const FailingFile kFailingFiles[] = {
    {"Refused", [] {
         avi::MovieRecipe recipe = avi::dibMovieRecipe(kW, kH, threeRgb());
         recipe.bitCount = 32;
         return avi::buildAvi(recipe);
     }},
    {"BadFrameSize", kLoopFailures[3].make},
    {"NoFrames", kLoopFailures[0].make},
    {"NotAnAvi", [] { return Bytes(100, 'x'); }},
};

class FailingOnDisk : public ::testing::TestWithParam<FailingFile> {};

TEST_P(FailingOnDisk, LeavesTheOlderOutputAndNoTemporaryFile) {
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("clip.avi");
    writeFile(input, GetParam().make());
    {
        const FileRun run = runOnFile(input);
        EXPECT_EQ(run.status, 1) << run.console;
        EXPECT_EQ(folder.names(), std::set<std::string>{"clip.avi"});
    }
    const Bytes older = {'o', 'l', 'd', 0, 1, 2};
    writeFile(input + ".flc", older);
    fs::permissions(input + ".flc", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const FileRun run = runOnFile(input);
    EXPECT_EQ(run.status, 1) << run.console;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    EXPECT_EQ(readFile(input + ".flc"), older);
    EXPECT_EQ(modeOf(input + ".flc"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

INSTANTIATE_TEST_SUITE_P(Movies, FailingOnDisk, ::testing::ValuesIn(kFailingFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnDisk, OutputThatCannotBePutInPlaceLeavesNoTemporaryFile) {
    // A folder stands under the output's name: the file is written, but the
    // rename over the folder fails.
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("clip.avi");
    writeFile(input, goodMovie());
    fs::create_directory(input + ".flc");
    writeFile(input + ".flc/inside", Bytes{7});
    const FileRun run = runOnFile(input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(splitLines(run.console).back(), "Exception caught creating output file!");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    EXPECT_EQ(readFile(input + ".flc/inside"), Bytes{7});
}

TEST(OnDisk, ExitStatusIsZeroOnlyWhenTheFileWasWritten) {
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("clip.avi");
    writeFile(input, goodMovie());
    reelpack::Console console(nullptr, true);
    EXPECT_EQ(reelpack::runReelpack({"reelpack"}, console), 2) << "usage";
    EXPECT_EQ(reelpack::runReelpack({"reelpack", "-debug"}, console), 1) << "no input named";
    EXPECT_EQ(reelpack::runReelpack({"reelpack", folder.file("missing.avi")}, console), 1);
    EXPECT_EQ(reelpack::runReelpack({"reelpack", folder.path().string()}, console), 1) << "a folder as input";
    EXPECT_EQ(folder.names(), std::set<std::string>{"clip.avi"});
    EXPECT_EQ(reelpack::runReelpack({"reelpack", input}, console), 0);
}

// ---- the real program ----------------------------------------------------------------------

struct ProcessResult {
    int waitStatus = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs the program (under setpriv as the user nobody when asNobody).  When
// signalNumber is set, the signal is sent once a non-empty file that is not
// in known appears in folder: the temporary file, part-written.
ProcessResult runProgram(const std::vector<std::string>& arguments, bool asNobody, const TempFolder* folder = nullptr,
                         int signalNumber = 0, const std::set<std::string>& known = {}, bool ignored = false) {
    char logPattern[] = "/tmp/reelpack-convert-log-XXXXXX";
    const int log = ::mkstemp(logPattern);
    char errorPattern[] = "/tmp/reelpack-convert-errors-XXXXXX";
    const int errorLog = ::mkstemp(errorPattern);
    if (log < 0 || errorLog < 0) throw std::runtime_error("mkstemp failed");
    std::vector<std::string> command;
    if (asNobody) command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    command.push_back(REELPACK_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // A signal ignored here stays ignored in the program (as nohup and
        // background jobs of a shell arrange).
        if (ignored) ::signal(signalNumber, SIG_IGN);
        // SIGQUIT and SIGXCPU end a process with a core dump: none is wanted.
        const struct rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(errorLog, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProcessResult result;
    if (signalNumber != 0 && folder != nullptr) {
        // Bounded wait for the part-written temporary file (not a timing assertion).
        for (int attempt = 0; attempt < 60000; ++attempt) {
            if (::waitpid(child, &result.waitStatus, WNOHANG) == child) {
                signalNumber = 0;
                break;
            }
            bool seen = false;
            for (const auto& entry : fs::directory_iterator(folder->path())) {
                std::error_code ignored;
                if (!known.count(entry.path().filename().string()) && fs::file_size(entry.path(), ignored) > 0 &&
                    !ignored)
                    seen = true;
            }
            if (seen) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (signalNumber != 0) {
            ::kill(child, signalNumber);
            ::waitpid(child, &result.waitStatus, 0);
        }
    } else {
        ::waitpid(child, &result.waitStatus, 0);
    }
    ::close(log);
    ::close(errorLog);
    const Bytes output = readFile(logPattern);
    result.output.assign(output.begin(), output.end());
    result.errors = reelpack::testing::readText(errorPattern);
    ::unlink(logPattern);
    ::unlink(errorPattern);
    return result;
}

TEST(RealProgram, ReadOnlyFolderFailsWithTheOutputMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as the user nobody";
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("clip.avi");
    writeFile(input, goodMovie());
    const Bytes older = {'o', 'l', 'd'};
    writeFile(input + ".flc", older);
    fs::permissions(input, static_cast<fs::perms>(0644));
    fs::permissions(input + ".flc", static_cast<fs::perms>(0666));  // writable in place, not replaceable
    fs::permissions(folder.path(), static_cast<fs::perms>(0555));
    const ProcessResult run = runProgram({input}, true);
    ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.waitStatus), 1) << run.output;
    const std::vector<std::string> lines = conversionLines(run.output);
    EXPECT_EQ(lines, std::vector<std::string>{"Exception caught creating output file!"}) << run.output;
    EXPECT_EQ(run.errors, "reelpack: cannot create " + input + ".flc: Permission denied\n");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"clip.avi", "clip.avi.flc"}));
    EXPECT_EQ(readFile(input + ".flc"), older);
}

// A disk that fills up: the program runs in a mount namespace of its own on
// a small tmpfs that holds the movie, an older output and a few pages more.
// Small movies fill the disk when the file is closed, the large one while
// frames are written.
class DiskFull : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(DiskFull, NoTemporaryFileAndTheOlderOutputStays) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
    const std::int32_t width = GetParam(), height = width * 3 / 4;
    std::vector<Bytes> rgb;
    for (int seed = 0; seed < 20; ++seed) rgb.push_back(rgbPattern(width, height, seed));
    const Bytes movie = avi::buildAvi(avi::dibMovieRecipe(width, height, rgb));
    TempFolder folder("reelpack-convert");
    const std::string source = folder.file("source.avi");
    writeFile(source, movie);
    const std::string disk = folder.file("disk");
    fs::create_directory(disk);
    const std::size_t page = 4096;
    const std::size_t diskSize = (movie.size() + page - 1) / page * page + 3 * page;
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(diskSize) + " none " + disk +
                               " || exit 99; cp " + source + " " + disk + "/clip.avi && printf old > " + disk +
                               "/clip.avi.flc || exit 98; " REELPACK_BINARY " " + disk +
                               "/clip.avi 2>" + folder.file("errors") + "; echo status=$?; ls -A " + disk +
                               "; cat " + disk + "/clip.avi.flc";
    const std::string log = folder.file("log");
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execl("/usr/bin/unshare", "unshare", "-m", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int waitStatus = 0;
    ::waitpid(child, &waitStatus, 0);
    const Bytes logBytes = readFile(log);
    const std::string output(logBytes.begin(), logBytes.end());
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 99) GTEST_SKIP() << "no tmpfs here: " << output;
    ASSERT_TRUE(WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) << output;
    const std::vector<std::string> lines = splitLines(output);
    const std::vector<std::string> tail(lines.end() - std::min<std::size_t>(lines.size(), 5), lines.end());
    const std::vector<std::string> expected = {"Exception caught creating output file!", "status=1", "clip.avi",
                                               "clip.avi.flc", "old"};
    EXPECT_EQ(tail, expected) << output;
    EXPECT_EQ(reelpack::testing::readText(folder.file("errors")),
              "reelpack: cannot write " + disk + "/clip.avi.flc: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DiskFull, ::testing::Values(64, 320),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, SignalRemovesTheTemporaryFileAndKeepsTheOlderOutput) {
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("long.avi");
    reelpack::testing::writeSparseMovie(input, 4000);
    const Bytes older = {'o', 'l', 'd'};
    writeFile(input + ".flc", older);
    const std::set<std::string> before = folder.names();
    const ProcessResult run = runProgram({input}, false, &folder, GetParam(), before);
    ASSERT_TRUE(WIFSIGNALED(run.waitStatus)) << run.output;
    EXPECT_EQ(WTERMSIG(run.waitStatus), GetParam());
    EXPECT_EQ(folder.names(), before);
    EXPECT_EQ(readFile(input + ".flc"), older);
}

// Started with the signal ignored (nohup, a background job), the program
// must go on ignoring it and finish the file.
TEST_P(Interrupted, IgnoredSignalStaysIgnored) {
    TempFolder folder("reelpack-convert");
    const std::string input = folder.file("long.avi");
    reelpack::testing::writeSparseMovie(input, 400);
    const std::set<std::string> before = folder.names();
    const ProcessResult run = runProgram({input}, false, &folder, GetParam(), before, true);
    ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.waitStatus), 0) << run.output;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"long.avi", "long.avi.flc"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
