// Movie lists beyond the first "RIFF" part (OpenDML), frame counts counted
// as read, and palettised movies whose colour table or palette changes are
// damaged, all in memory through the run the program uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "flccheck.h"
#include "flcplay.h"
#include "memoryrun.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::MemoryRun;
using avi::runInMemory;

Bytes colourFrame(std::int32_t width, std::int32_t height, int seed) {
    Bytes rgb;
    for (std::int32_t i = 0; i < width * height; ++i) {
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i * 13 + seed * 70), static_cast<std::uint8_t>(seed * 40 + i),
                               static_cast<std::uint8_t>(255 - i * 3 - seed)});
    }
    return rgb;
}

avi::MovieRecipe movieOf(std::size_t frames) {
    std::vector<Bytes> rgb;
    for (std::size_t i = 0; i < frames; ++i) rgb.push_back(colourFrame(8, 4, static_cast<int>(i)));
    return avi::dibMovieRecipe(8, 4, rgb);
}

// An OpenDML file: the first part's frames in "RIFF" "AVI " (with a "LIST"
// "odml" "dmlh" that counts all frames, unless dmlhFrames is 0), every later
// part in a "RIFF" "AVIX" of its own holding a "LIST" "movi" and an "ix00"
// index chunk.  The main header counts the first part only.
Bytes openDmlMovie(const avi::MovieRecipe& whole, const std::vector<std::size_t>& parts, std::uint32_t dmlhFrames,
                   const std::function<void(avi::RiffWriter&)>& afterFirstPart = {}) {
    avi::MovieRecipe first = whole;
    first.frames.assign(whole.frames.begin(), whole.frames.begin() + static_cast<std::ptrdiff_t>(parts[0]));
    first.totalFrames = static_cast<std::uint32_t>(parts[0]);
    avi::RiffWriter riff;
    riff.list(
        "AVI ",
        [&](avi::RiffWriter& body) {
            avi::appendMovieHeaders(body, first);
            if (dmlhFrames > 0) {
                body.list("odml", [&](avi::RiffWriter& odml) {
                    Bytes dmlh(248, 0);
                    avi::patchU32(dmlh, 0, dmlhFrames);
                    odml.chunk("dmlh", dmlh);
                });
            }
            avi::appendMovieData(body, first);
        },
        {}, "RIFF");
    if (afterFirstPart) afterFirstPart(riff);
    std::size_t next = parts[0];
    for (std::size_t part = 1; part < parts.size(); ++part) {
        riff.list(
            "AVIX",
            [&](avi::RiffWriter& body) {
                body.list("movi", [&](avi::RiffWriter& movie) {
                    for (std::size_t i = 0; i < parts[part]; ++i) movie.chunk(whole.frameId, whole.frames[next + i]);
                    movie.chunk("ix00", Bytes(32, 0));
                });
                next += parts[part];
            },
            {}, "RIFF");
    }
    return riff.bytes();
}

reelpack::Options debugOptions(bool delta = false) {
    reelpack::Options options;
    options.debugMode = true;
    options.deltaFrames = delta;
    return options;
}

// What the run prints from "Saving as" on: the frame lines.
std::string frameLines(const MemoryRun& run) { return run.console.substr(run.console.find("Saving as")); }

TEST(OpenDml, LaterPartsContinueTheMovieList) {
    const avi::MovieRecipe whole = movieOf(7);
    const Bytes plain = avi::buildAvi(whole);
    for (const auto& parts : std::vector<std::vector<std::size_t>>{{2, 3, 2}, {6, 1}, {1, 1, 1, 1, 1, 1, 1}}) {
        for (const bool delta : {false, true}) {
            SCOPED_TRACE(std::to_string(parts.size()) + " parts" + (delta ? ", -delta" : ""));
            const MemoryRun expected = runInMemory(plain, debugOptions(delta));
            const MemoryRun run = runInMemory(openDmlMovie(whole, parts, 7), debugOptions(delta));
            ASSERT_EQ(run.status, 0) << run.console;
            EXPECT_EQ(run.output, expected.output);
            EXPECT_EQ(frameLines(run), frameLines(expected));
        }
    }
}

TEST(OpenDml, WithoutItsFrameCountOnlyTheFirstPartIsConverted) {
    const avi::MovieRecipe whole = movieOf(5);
    const MemoryRun run = runInMemory(openDmlMovie(whole, {2, 3}, 0), debugOptions());
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(avi::checkFlcFile(run.output).frameCount, 3u);
}

// Between the parts may stand other top-level chunks; a "RIFF" part of
// another type, and a "LIST" "movi" outside an "AVIX" part, hold no frames.
TEST(OpenDml, OtherChunksBetweenThePartsArePassedOver) {
    const avi::MovieRecipe whole = movieOf(4);
    const MemoryRun expected = runInMemory(avi::buildAvi(whole), debugOptions());
    const Bytes movie = openDmlMovie(whole, {2, 2}, 4, [&](avi::RiffWriter& riff) {
        riff.chunk("JUNK", Bytes(7, 0));
        riff.list("WAVE", [&](avi::RiffWriter& other) {
            other.list("movi", [&](avi::RiffWriter& list) { list.chunk("00db", whole.frames[0]); });
        }, {}, "RIFF");
        riff.list("movi", [&](avi::RiffWriter& list) { list.chunk("00db", whole.frames[0]); });
    });
    const MemoryRun run = runInMemory(movie, debugOptions());
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(run.output, expected.output);
}

// Sizes that lie in the later parts: every run ends cleanly, with a complete
// file or with one line and no file.
TEST(OpenDml, PartsWhoseSizesLieEndCleanly) {
    const avi::MovieRecipe whole = movieOf(5);
    const Bytes good = openDmlMovie(whole, {2, 3}, 5);
    const std::size_t secondPart = good.size() - (8 + 4 + 8 + 4 + 3 * (8 + 96) + 8 + 32);
    ASSERT_EQ(std::string(good.begin() + static_cast<std::ptrdiff_t>(secondPart),
                          good.begin() + static_cast<std::ptrdiff_t>(secondPart) + 4), "RIFF");
    const std::size_t movieList = secondPart + 12;
    struct Lie {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    const Lie lies[] = {
        {"PartSizeZero", secondPart + 4, 0},
        {"PartSizeHuge", secondPart + 4, 0xFFFFFFFF},
        {"MovieListSizeZero", movieList + 4, 0},
        {"MovieListSizeShort", movieList + 4, 4 + 104},
        {"MovieListSizeHuge", movieList + 4, 0xFFFFFFF0},
        {"FrameSizeHuge", movieList + 12 + 4, 0xFFFFFFF0},
        {"FrameSizeOdd", movieList + 12 + 4, 95},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        Bytes movie = good;
        avi::patchU32(movie, lie.at, lie.value);
        const MemoryRun run = runInMemory(movie, debugOptions(true));
        if (run.status == 0) {
            const auto report = avi::checkFlcFile(run.output);
            EXPECT_TRUE(report.ok()) << report.problem;
            EXPECT_EQ(report.frameCount, 6u);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.output.empty());
            EXPECT_FALSE(run.finished);
        }
    }
    // A part cut off inside a frame: the frames before it, then the last
    // picture again.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(movieList + 12 + 8 + 104 + 50));
    const MemoryRun run = runInMemory(cut, debugOptions());
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_NE(run.console.find("Warning: the movie list holds only 3 of 5 frames"), std::string::npos) << run.console;
}

// A main header that counts no frames (a movie written to a pipe): the frames
// are counted as they are read, and the header gets the count.
TEST(CountedAsRead, FramesAreCountedAndTheHeaderTellsThem) {
    avi::MovieRecipe whole = movieOf(5);
    const Bytes plain = avi::buildAvi(whole);
    whole.totalFrames = 0;
    for (const bool delta : {false, true}) {
        SCOPED_TRACE(delta ? "-delta" : "default");
        const MemoryRun expected = runInMemory(plain, debugOptions(delta));
        const MemoryRun run = runInMemory(avi::buildAvi(whole), debugOptions(delta));
        ASSERT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(run.output, expected.output) << "the same file, size estimate included";
        EXPECT_EQ(frameLines(run), frameLines(expected));
    }
    // Parts of an OpenDML file are counted too.
    const MemoryRun parts = runInMemory(openDmlMovie(movieOf(5), {2, 3}, 0, {}), debugOptions());
    EXPECT_EQ(avi::checkFlcFile(parts.output).frameCount, 3u) << "the main header counts 2";
}

// A movie that ends inside a frame, or between frames before the end its
// movie list declares, was cut short: the frames that came are kept, a
// warning says how many, and standard error says where the movie ends.  A
// movie written to a pipe declares no end (0xFFFFFFFF): ending between two
// frames is its end.
TEST(CutShort, TheFramesThatCameAreKeptAndTheRunSaysWhereTheMovieEnds) {
    struct Cut {
        std::string name;
        bool countInHeader;
        bool listSizeDeclared;
        bool insideFrame;  // else just before frame 4's chunk head
        std::string warning;
        std::string reason;
        std::uint32_t flcFrames;  // 0: the run fails
    };
    const std::string inside = "reelpack: the movie ends inside frame 4: the input was cut short\n";
    const std::string between =
        "reelpack: the movie ends after frame 3, before the end its movie list declares: the input was cut short\n";
    const Cut cuts[] = {
        {"CountedInsideFrame", true, true, true, "Warning: the movie list holds only 3 of 5 frames; the last picture is repeated",
         inside, 5},
        {"CountedBetweenFrames", true, true, false,
         "Warning: the movie list holds only 3 of 5 frames; the last picture is repeated", between, 5},
        {"CountAsReadInsideFrame", false, true, true, "Warning: the movie list holds only 3 frames; the movie was cut short",
         inside, 3},
        {"CountAsReadBetweenFrames", false, true, false,
         "Warning: the movie list holds only 3 frames; the movie was cut short", between, 3},
        {"PipedInsideFrame", false, false, true, "Warning: the movie list holds only 3 frames; the movie was cut short",
         inside, 3},
        {"PipedEndsBetweenFrames", false, false, false, "", "", 3},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        avi::MovieRecipe recipe = movieOf(5);
        recipe.index = false;
        if (!cut.countInHeader) recipe.totalFrames = 0;
        avi::MovieLayout layout;
        Bytes movie = avi::buildAvi(recipe, &layout);
        if (!cut.listSizeDeclared) avi::patchU32(movie, layout.movieList + 4, 0xFFFFFFFF);
        movie.resize(layout.frameChunks[3] + (cut.insideFrame ? 8 + 10 : 0));
        const MemoryRun run = runInMemory(movie, debugOptions());
        ASSERT_EQ(run.status, 0) << run.console;
        const std::vector<std::string> lines = avi::splitLines(run.console);
        if (cut.warning.empty()) {
            EXPECT_EQ(run.console.find("Warning"), std::string::npos) << run.console;
        } else {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), cut.warning), 1) << run.console;
        }
        EXPECT_EQ(run.reasons, cut.reason);
        EXPECT_EQ(avi::checkFlcFile(run.output).frameCount, cut.flcFrames + 1) << "and the ring frame";
    }
    // Cut inside the first frame: nothing to keep.
    avi::MovieLayout layout;
    Bytes movie = avi::buildAvi(movieOf(5), &layout);
    movie.resize(layout.frameChunks[0] + 8 + 10);
    const MemoryRun run = runInMemory(movie, debugOptions());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(avi::splitLines(run.console).back(), "The movie list holds no frames of video stream 00");
    EXPECT_EQ(run.reasons, "reelpack: the movie ends inside frame 1: the input was cut short\n");
    // A whole movie says nothing on standard error.
    EXPECT_EQ(runInMemory(avi::buildAvi(movieOf(5)), debugOptions()).reasons, "");
}

TEST(CountedAsRead, NoFrameAndTooManyFramesEndWithOneLine) {
    avi::MovieRecipe none = movieOf(0);
    none.totalFrames = 0;
    MemoryRun run = runInMemory(avi::buildAvi(none), debugOptions());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(avi::splitLines(run.console).back(), "The movie list holds no frames of video stream 00");

    // 65,536 dropped frames after one picture: one more than an FLC file holds.
    avi::MovieRecipe many = movieOf(1);
    many.frames.resize(65536);
    many.totalFrames = 0;
    many.index = false;
    run = runInMemory(avi::buildAvi(many), reelpack::Options{});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(avi::splitLines(run.console).back(),
              "The movie holds more than 65535 frames, the most an FLC file can hold");
}

// ---- palettised movies -------------------------------------------------------------

// An 8-bit movie of 8 x 4 pixels with a colour table of `entries` colours
// (biClrUsed says `claimed`) and the given chunks between its frames.
Bytes palettisedMovie(std::size_t entries, std::uint32_t claimed, const std::vector<Bytes>& paletteChanges) {
    avi::MovieRecipe recipe;
    recipe.width = 8;
    recipe.height = 4;
    recipe.bitCount = 8;
    for (std::size_t i = 0; i < entries; ++i) {
        recipe.palette.insert(recipe.palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                                                     static_cast<std::uint8_t>(255 - i), 0});
    }
    for (int frame = 0; frame < 3; ++frame) {
        Bytes pixels(32);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + frame) % 16);
        recipe.frames.push_back(pixels);
    }
    recipe.index = false;
    Bytes movie = avi::buildAvi(recipe);
    {
        const std::string text(movie.begin(), movie.end());
        avi::patchU32(movie, text.find("strf") + 8 + 32, claimed);  // biClrUsed
    }
    // The palette changes go before frame 1: after frame 0's chunk, 8 + 32 bytes.
    const std::string text(movie.begin(), movie.end());
    const std::size_t frame1 = text.find("00db", text.find("movi")) + 40;
    Bytes inserted;
    for (const Bytes& change : paletteChanges) {
        avi::RiffWriter chunk;
        chunk.chunk("00pc", change);
        inserted.insert(inserted.end(), chunk.bytes().begin(), chunk.bytes().end());
    }
    movie.insert(movie.begin() + static_cast<std::ptrdiff_t>(frame1), inserted.begin(), inserted.end());
    const std::size_t movieList = text.find("LIST", text.find("movi") - 8) ;
    avi::patchU32(movie, movieList + 4, avi::readU32(movie, movieList + 4) + static_cast<std::uint32_t>(inserted.size()));
    avi::patchU32(movie, 4, avi::readU32(movie, 4) + static_cast<std::uint32_t>(inserted.size()));
    return movie;
}

// AVIPALCHANGE: first entry, count (0 = 256), flags, then R, G, B, flags.
Bytes paletteChange(std::uint8_t first, std::uint8_t count, std::size_t entries) {
    Bytes change = {first, count, 0, 0};
    for (std::size_t i = 0; i < entries; ++i) change.insert(change.end(), {200, 100, static_cast<std::uint8_t>(i), 0});
    return change;
}

TEST(Palettised, PaletteChangesAndDamagedTables) {
    struct Case {
        const char* name;
        Bytes movie;
        int status;
        const char* lastLine;  // for status 1
        int palettes;          // frames that carry a palette, for status 0
    };
    const Case cases[] = {
        {"WholeTable", palettisedMovie(256, 0, {}), 0, "", 1},
        {"SixteenColours", palettisedMovie(16, 16, {}), 0, "", 1},
        {"ChangeOfFour", palettisedMovie(16, 16, {paletteChange(2, 4, 4)}), 0, "", 3},
        {"ChangeOfAll", palettisedMovie(256, 0, {paletteChange(0, 0, 256)}), 0, "", 3},
        {"ChangeToTheSameColours", palettisedMovie(16, 16, {Bytes{3, 1, 0, 0, 252, 6, 3, 0}}), 0, "", 1},
        {"TableShorterThanItSays", palettisedMovie(16, 20, {}), 1, "The colour table holds 16 of its 20 entries", 0},
        {"NoTable", palettisedMovie(0, 0, {}), 1, "The colour table holds 0 of its 256 entries", 0},
        {"TableOverFull", palettisedMovie(16, 300, {}), 1,
         "The colour table holds 300 entries; 8-bit video has at most 256", 0},
        {"ChangeCutShort", palettisedMovie(16, 16, {paletteChange(0, 4, 3)}), 1,
         "A palette change of 16 bytes is cut short: 4 entries need 20", 0},
        {"ChangePastTheEnd", palettisedMovie(16, 16, {paletteChange(250, 10, 10)}), 1,
         "A palette change names entries 250 to 259; the palette ends at 255", 0},
        {"ChangeOfNothing", palettisedMovie(16, 16, {Bytes{}}), 1,
         "A palette change of 0 bytes is cut short: 256 entries need 1028", 0},
    };
    for (const Case& c : cases) {
        for (const bool delta : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (delta ? ", -delta" : ""));
            const MemoryRun run = runInMemory(c.movie, debugOptions(delta));
            ASSERT_EQ(run.status, c.status) << run.console;
            if (c.status != 0) {
                EXPECT_EQ(avi::splitLines(run.console).back(), c.lastLine);
                EXPECT_TRUE(run.output.empty());
                continue;
            }
            const auto report = avi::checkFlcFile(run.output);
            EXPECT_TRUE(report.ok()) << report.problem;
            // Frames with a colour chunk: frame 0, the frame after a change,
            // and the ring frame when the palette is no longer frame 0's.
            const std::vector<avi::Frame> frames = avi::framesOf(run.output);
            EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const avi::Frame& frame) { return frame.hasPalette(); }),
                      c.palettes);
        }
    }
}

}  // namespace
