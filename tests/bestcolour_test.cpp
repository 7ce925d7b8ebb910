// Best-colour mode: the per-frame palette and the nearest-entry conversion.
//
// The fast routines are held against the plain walk written out below loop
// for loop: every threshold visits every pixel, every test scans all 256
// entries.
#include "base/sidethread.h"
#include "colour/bestcolour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- The plain walk ------------------------------------------------------

struct PlainBest {
    Palette palette{};
    std::int32_t bestCount = 1;
    int threshold = 0;  // the one the palette was built at
};

int plainDistance(const Myrgb& entry, int red, int green, int blue) {
    return std::abs(entry.red - red) + std::abs(entry.green - green) + std::abs(entry.blue - blue);
}

bool plainAdd(PlainBest& best, int red, int green, int blue, int threshold) {
    for (int i = 0; i < 256; ++i) {
        if (plainDistance(best.palette[i], red, green, blue) <= threshold) {
            return true;
        }
    }
    if (best.bestCount > 255) {
        return false;
    }
    best.palette[best.bestCount] = {std::uint8_t(red), std::uint8_t(green), std::uint8_t(blue)};
    ++best.bestCount;
    return true;
}

PlainBest plainBuild(const Bytes& rgb, int width, int height, int bitDepth) {
    PlainBest best;
    const int step = bitDepth >> 3;
    for (int threshold = 0;; threshold += 10) {
        best = PlainBest{};
        best.threshold = threshold;
        bool full = false;
        int pos = 0;
        for (int i = 0; i < width * height && !full; ++i, pos += step) {
            full = !plainAdd(best, rgb[pos + 2], rgb[pos + 1], rgb[pos], threshold);
        }
        if (!full) {
            return best;
        }
    }
}

int plainNearest(const Palette& palette, int red, int green, int blue) {
    int best = 0;
    int bestDistance = 999;
    for (int i = 0; i < 256; ++i) {
        const int distance = plainDistance(palette[i], red, green, blue);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

Bytes plainConvert(const Palette& palette, const Bytes& rgb, int width, int height, int bitDepth,
                   bool topDown) {
    Bytes index(std::size_t(width) * std::size_t(height));
    const int step = bitDepth >> 3;
    int out = 0;
    for (int y = 0; y < height; ++y) {
        int pos = width * step * (topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x, pos += step) {
            index[out++] =
                std::uint8_t(plainNearest(palette, rgb[pos + 2], rgb[pos + 1], rgb[pos]));
        }
    }
    return index;
}

// ---- Frames ---------------------------------------------------------------

// A stored frame from colours given as red, green, blue, step bytes apart
// (bytes past the third of a pixel are filled with a marker).
Bytes storedFrame(const std::vector<Myrgb>& colours, int step = 3) {
    Bytes rgb(colours.size() * std::size_t(step), 0xEE);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        rgb[i * step] = colours[i].blue;
        rgb[i * step + 1] = colours[i].green;
        rgb[i * step + 2] = colours[i].red;
    }
    return rgb;
}

Palette blackPaletteWith(const std::vector<Myrgb>& leading) {
    Palette palette{};
    for (std::size_t i = 0; i < leading.size(); ++i) {
        palette[i] = leading[i];
    }
    return palette;
}

BestColour builtFrom(const Bytes& rgb, int width, int height, int bitDepth = 24) {
    BestColour best;
    buildBestPalette(best, rgb.data(), rgb.size(), width, height, bitDepth);
    return best;
}

Bytes convertedWith(BestColour& best, const Bytes& rgb, int width, int height, int bitDepth = 24,
                    bool topDown = false) {
    Bytes index(std::size_t(width) * std::size_t(height), 0xAB);
    convertDib24Nearest(best, rgb.data(), rgb.size(), index.data(), index.size(), width, height,
                        bitDepth, topDown);
    return index;
}

// ---- The single routines --------------------------------------------------

TEST(BestColourRoutines, ResetLeavesBlackEntryZeroCounted) {
    BestColour best;
    best.palette[7] = {1, 2, 3};
    best.bestCount = 90;
    resetBestPalette(best);
    EXPECT_EQ(best.palette, Palette{});
    EXPECT_EQ(best.bestCount, 1);
}

TEST(BestColourRoutines, AddMatchesWithinThresholdStoresOtherwise) {
    BestColour best;
    resetBestPalette(best);
    // Black entries, filled or not, take in anything within the threshold.
    EXPECT_TRUE(addBestColour(best, 5, 0, 0, 5));
    EXPECT_TRUE(addBestColour(best, 2, 2, 1, 5));
    EXPECT_EQ(best.bestCount, 1);
    EXPECT_TRUE(addBestColour(best, 6, 0, 0, 5));
    EXPECT_EQ(best.bestCount, 2);
    EXPECT_EQ(best.palette[1], (Myrgb{6, 0, 0}));
    // Within 5 of entry 1 (distance 5), so nothing is stored.
    EXPECT_TRUE(addBestColour(best, 9, 0, 2, 5));
    EXPECT_EQ(best.bestCount, 2);
    // A threshold of 0 takes only exact colours.
    EXPECT_TRUE(addBestColour(best, 6, 0, 1, 0));
    EXPECT_EQ(best.palette[2], (Myrgb{6, 0, 1}));
    EXPECT_EQ(best.bestCount, 3);
}

TEST(BestColourRoutines, AddAnswersFalseOnceAllEntriesAreTaken) {
    BestColour best;
    resetBestPalette(best);
    for (int i = 1; i < 256; ++i) {
        ASSERT_TRUE(addBestColour(best, std::uint8_t(i), 0, 0, 0));
    }
    EXPECT_EQ(best.bestCount, 256);
    const Palette full = best.palette;
    EXPECT_FALSE(addBestColour(best, 0, 0, 1, 0));
    EXPECT_TRUE(addBestColour(best, 0, 0, 1, 1));
    EXPECT_EQ(best.palette, full);
    EXPECT_EQ(best.bestCount, 256);
}

TEST(BestColourRoutines, NearestEntryTakesLowestIndexOfEqualDistances) {
    const Palette palette =
        blackPaletteWith({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 0}, {100, 100, 100}});
    struct Case {
        Myrgb colour;
        int expected;
    };
    const Case cases[] = {
        {{5, 5, 0}, 0},        // 10 from entries 0, 1 and 2
        {{10, 10, 0}, 1},      // 10 from entries 1, 2 and 3
        {{0, 9, 0}, 2},        // nearest is entry 2
        {{12, 0, 0}, 1},       // entry 3 repeats entry 1
        {{0, 0, 0}, 0},        // the unfilled black entries never beat entry 0
        {{90, 95, 99}, 4},     // 16 from entry 4
        {{255, 255, 255}, 4},  // the farthest colour still finds an entry
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestEntry(palette, c.colour.red, c.colour.green, c.colour.blue), c.expected)
            << int(c.colour.red) << "," << int(c.colour.green) << "," << int(c.colour.blue);
    }
}

TEST(BestColourRoutines, ConversionFindsTiesAcrossBlocksOfColours) {
    // The conversion searches the colour cube in blocks of 32 x 32 x 32 and
    // leaves out entries that cannot be nearest within a block.  Here the
    // nearest entry of a block's corner lies outside the block, tied with an
    // entry inside it at a higher index, right at the limit of what the
    // search may leave out.
    struct Case {
        const char* what;
        Myrgb outside, inside, colour;
    };
    const Case cases[] = {
        {"beyond the top corner", {79, 31, 31}, {15, 15, 15}, {31, 31, 31}},
        {"below the bottom corner", {224, 176, 224}, {240, 240, 240}, {224, 224, 224}},
        {"beyond in blue", {159, 159, 207}, {143, 143, 143}, {159, 159, 159}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BestColour best;
        best.palette = blackPaletteWith({{0, 0, 0}, c.outside, c.inside});
        ASSERT_EQ(plainDistance(c.outside, c.colour.red, c.colour.green, c.colour.blue),
                  plainDistance(c.inside, c.colour.red, c.colour.green, c.colour.blue));
        EXPECT_EQ(nearestEntry(best.palette, c.colour.red, c.colour.green, c.colour.blue), 1);
        EXPECT_EQ(convertedWith(best, storedFrame({c.colour}), 1, 1), Bytes{1});
        // With the order swapped the entry inside wins the tie.
        best.palette = blackPaletteWith({{0, 0, 0}, c.inside, c.outside});
        EXPECT_EQ(convertedWith(best, storedFrame({c.colour}), 1, 1), Bytes{1});
    }
}

// ---- Whole frames, worked by hand ----------------------------------------

TEST(BestColourFrame, FewColoursGiveThresholdZeroInOrderOfFirstAppearance) {
    // Stored order, bottom row first: red, black, green, red / blue, green, grey, blue.
    const Myrgb red{200, 0, 0}, green{0, 200, 0}, blue{0, 0, 200}, grey{1, 1, 1};
    const Bytes rgb = storedFrame({red, {0, 0, 0}, green, red, blue, green, grey, blue});
    BestColour best = builtFrom(rgb, 4, 2);
    // Black is entry 0 already; grey, 3 away from it, still gets an entry at threshold 0.
    EXPECT_EQ(best.palette, blackPaletteWith({{0, 0, 0}, red, green, blue, grey}));
    EXPECT_EQ(best.bestCount, 5);
    // The last stored row becomes the top row.
    EXPECT_EQ(convertedWith(best, rgb, 4, 2), (Bytes{3, 2, 4, 3, 1, 0, 2, 1}));
    EXPECT_EQ(convertedWith(best, rgb, 4, 2, 24, true), (Bytes{1, 0, 2, 1, 3, 2, 4, 3}));
}

// A 6-bit palette shows colours a step apart as one: 400 colours that show
// as 200 fit at threshold 0, each entry the shown colour, in the order the
// colours first appear.
TEST(BestColourFrame, ColoursThatShowAsOneFitAtThresholdZero) {
    std::vector<Myrgb> colours, shown;
    for (int i = 0; i < 200; ++i) {
        const Myrgb colour{widen6Bits(std::uint8_t(1 + i % 50)), std::uint8_t(40 * (i / 50)), 100};
        // The twin: another red of the same 6 bits.
        int twinRed = colour.red + 1;
        if (to6Bits(std::uint8_t(twinRed)) != to6Bits(colour.red)) twinRed = colour.red - 1;
        colours.push_back(colour);
        colours.push_back({std::uint8_t(twinRed), colour.green, colour.blue});
        shown.push_back(shownColour(colour, PaletteDepth::Vga6));
        ASSERT_EQ(shownColour(colours.back(), PaletteDepth::Vga6), shown.back());
    }
    const Bytes rgb = storedFrame(colours);
    for (SideThread* side : {static_cast<SideThread*>(nullptr), SideThread::startIfPossible().release()}) {
        const std::unique_ptr<SideThread> owned(side);
        BestColour best;
        best.depth = PaletteDepth::Vga6;
        Bytes index(colours.size());
        convertBestColour(best, rgb.data(), rgb.size(), index.data(), index.size(), 400, 1, 24, false, side);
        std::vector<Myrgb> expected{{0, 0, 0}};
        expected.insert(expected.end(), shown.begin(), shown.end());
        EXPECT_EQ(best.palette, blackPaletteWith(expected));
        EXPECT_EQ(best.bestCount, 201);
    }
}

TEST(BestColourFrame, TooManyColoursRaiseTheThresholdUntilTheyFit) {
    // 240 colours at least 20 apart, each followed by a twin 5 away from it:
    // 480 colours fail at threshold 0, the twins merge at threshold 10, and at
    // threshold 20 the colours themselves would merge.
    std::vector<Myrgb> colours;
    std::vector<Myrgb> bases;
    for (int blue : {100, 200}) {
        for (int red = 20; red <= 200; red += 20) {
            for (int green = 20; green <= 240; green += 20) {
                const Myrgb base{std::uint8_t(red), std::uint8_t(green), std::uint8_t(blue)};
                bases.push_back(base);
                colours.push_back(base);
                colours.push_back({std::uint8_t(red + 5), std::uint8_t(green), std::uint8_t(blue)});
            }
        }
    }
    ASSERT_EQ(bases.size(), 240u);
    const Bytes rgb = storedFrame(colours);
    BestColour best = builtFrom(rgb, 24, 20);

    bases.insert(bases.begin(), Myrgb{});
    EXPECT_EQ(best.palette, blackPaletteWith(bases));
    EXPECT_EQ(best.bestCount, 241);
    // Every pixel, colour or twin, shows as its colour's entry.  Stored pixel i
    // is base i / 2 (entry i / 2 + 1); the top output row is the last stored.
    const Bytes index = convertedWith(best, rgb, 24, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            const int stored = (19 - y) * 24 + x;
            ASSERT_EQ(index[y * 24 + x], stored / 2 + 1) << "x " << x << " y " << y;
        }
    }
}

// ---- Against the plain walk ----------------------------------------------

enum class Mix { FewColours, AroundFull, Noise, Clusters };

// A random frame of width * height pixels, step bytes apart, whose colours
// are drawn as the mix says.
Bytes randomFrame(std::mt19937& random, int width, int height, int step, Mix mix) {
    auto component = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto anyColour = [&]() {
        return Myrgb{std::uint8_t(component(0, 255)), std::uint8_t(component(0, 255)),
                     std::uint8_t(component(0, 255))};
    };
    std::vector<Myrgb> choices;
    int jitter = 0;
    switch (mix) {
        case Mix::FewColours:
            choices.resize(std::size_t(component(1, 200)));
            break;
        case Mix::AroundFull:
            choices.resize(std::size_t(component(240, 280)));
            break;
        case Mix::Noise:
            break;
        case Mix::Clusters:
            choices.resize(std::size_t(component(3, 40)));
            jitter = component(2, 30);
            break;
    }
    for (Myrgb& choice : choices) {
        choice = anyColour();
        if (component(0, 9) == 0) {
            choice = {};  // black, which entry 0 already holds
        }
    }
    std::vector<Myrgb> colours(std::size_t(width) * std::size_t(height));
    for (Myrgb& colour : colours) {
        if (choices.empty()) {
            colour = anyColour();
            continue;
        }
        colour = choices[std::size_t(component(0, int(choices.size()) - 1))];
        auto near = [&](std::uint8_t value) {
            return std::uint8_t(std::clamp(value + component(-jitter, jitter), 0, 255));
        };
        colour = {near(colour.red), near(colour.green), near(colour.blue)};
    }
    return storedFrame(colours, step);
}

const char* mixName(Mix mix) {
    switch (mix) {
        case Mix::FewColours: return "few colours";
        case Mix::AroundFull: return "around 256 colours";
        case Mix::Noise: return "noise";
        case Mix::Clusters: return "clusters";
    }
    return "";
}

TEST(BestColourAgainstPlainWalk, RandomFramesGiveTheSamePaletteAndPicture) {
    std::mt19937 random(20240615);
    // One state for every frame, as in a run: its working memory is reused.
    BestColour best;
    int raisedTwiceOrMore = 0;
    for (int frame = 0; frame < 400; ++frame) {
        const Mix mix = Mix(frame % 4);
        const int bitDepth = frame % 3 == 0 ? 32 : 24;
        const int width = std::uniform_int_distribution<int>(1, 40)(random);
        const int height = std::uniform_int_distribution<int>(1, 32)(random);
        const bool topDown = frame % 5 == 0;
        const Bytes rgb = randomFrame(random, width, height, bitDepth >> 3, mix);
        SCOPED_TRACE(::testing::Message() << "frame " << frame << " (" << mixName(mix) << ") "
                                          << width << "x" << height << " depth " << bitDepth);

        buildBestPalette(best, rgb.data(), rgb.size(), width, height, bitDepth);
        const PlainBest plain = plainBuild(rgb, width, height, bitDepth);
        ASSERT_EQ(best.palette, plain.palette);
        ASSERT_EQ(best.bestCount, plain.bestCount);

        Bytes index(std::size_t(width) * std::size_t(height), 0xAB);
        convertDib24Nearest(best, rgb.data(), rgb.size(), index.data(), index.size(), width,
                            height, bitDepth, topDown);
        ASSERT_EQ(index, plainConvert(plain.palette, rgb, width, height, bitDepth, topDown));

        // Building again from the same frame starts afresh: nothing that the
        // first build or the conversion marked is carried over.
        buildBestPalette(best, rgb.data(), rgb.size(), width, height, bitDepth);
        ASSERT_EQ(best.palette, plain.palette);

        // Both at once, numbering the frame's colours: the same palette and picture.
        Bytes numbered(index.size(), 0xCD);
        convertBestColour(best, rgb.data(), rgb.size(), numbered.data(), numbered.size(), width, height, bitDepth,
                          topDown);
        ASSERT_EQ(best.palette, plain.palette);
        ASSERT_EQ(best.bestCount, plain.bestCount);
        ASSERT_EQ(numbered, index);

        // Count frames that took several thresholds, to be sure the mix reaches them.
        raisedTwiceOrMore += plain.threshold >= 20 ? 1 : 0;
    }
    EXPECT_GE(raisedTwiceOrMore, 50);
}

TEST(BestColourAgainstPlainWalk, AnyPaletteConvertsLikeTheNearestSearch) {
    // Palettes with few distinct values (many ties, copies of entry 0 at high
    // indices, entry 0 not black) and frames near those values.
    std::mt19937 random(77);
    BestColour best;
    for (int round = 0; round < 60; ++round) {
        const int levels = std::uniform_int_distribution<int>(1, 4)(random);
        auto level = [&]() {
            return std::uint8_t(std::uniform_int_distribution<int>(0, levels)(random) * 60);
        };
        const int used = std::uniform_int_distribution<int>(1, 256)(random);
        best.palette = Palette{};
        for (int i = 0; i < used; ++i) {
            best.palette[std::size_t(i)] = {level(), level(), level()};
        }
        if (round % 3 == 0) {
            best.palette[255] = best.palette[0];
        }
        const int width = std::uniform_int_distribution<int>(1, 20)(random);
        const int height = std::uniform_int_distribution<int>(1, 20)(random);
        const Bytes rgb = randomFrame(random, width, height, 3, Mix(round % 4));
        SCOPED_TRACE(::testing::Message() << "round " << round);
        EXPECT_EQ(convertedWith(best, rgb, width, height),
                  plainConvert(best.palette, rgb, width, height, 24, false));
    }
}

TEST(BestColourAgainstPlainWalk, SparsePalettesWithManyTies) {
    // A few entries and colours all on a coarse grid of values (multiples of
    // 16 and values just below multiples of 32): distances tie often, and
    // entries sit right at the edges of the 32-wide blocks of colours that
    // the search for the nearest entry works in.
    std::mt19937 random(4242);
    std::vector<int> values;
    for (int v = 0; v < 256; v += 16) {
        values.push_back(v);
        values.push_back(v + 15);
    }
    auto gridColour = [&]() {
        auto pick = [&]() {
            return std::uint8_t(values[std::uniform_int_distribution<std::size_t>(
                0, values.size() - 1)(random)]);
        };
        return Myrgb{pick(), pick(), pick()};
    };
    BestColour best;
    for (int round = 0; round < 80; ++round) {
        best.palette = Palette{};
        const int used = std::uniform_int_distribution<int>(1, 8)(random);
        for (int i = 0; i < used; ++i) {
            best.palette[std::size_t(i)] = gridColour();
        }
        std::vector<Myrgb> colours(1024);
        for (Myrgb& colour : colours) {
            colour = gridColour();
        }
        const Bytes rgb = storedFrame(colours);
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(convertedWith(best, rgb, 32, 32),
                  plainConvert(best.palette, rgb, 32, 32, 24, false));
    }
}

TEST(BestColourAgainstPlainWalk, FramesOfManyThousandColours) {
    // Thousands of distinct colours, as noisy video has, one frame after the
    // other with one state as in a run.
    std::mt19937 random(31);
    BestColour best;
    for (const Mix mix : {Mix::Noise, Mix::Clusters}) {
        SCOPED_TRACE(mixName(mix));
        const int width = 128, height = 96;
        const Bytes rgb = randomFrame(random, width, height, 3, mix);
        buildBestPalette(best, rgb.data(), rgb.size(), width, height, 24);
        const PlainBest plain = plainBuild(rgb, width, height, 24);
        EXPECT_EQ(best.palette, plain.palette);
        EXPECT_EQ(best.bestCount, plain.bestCount);
        const Bytes expected = plainConvert(plain.palette, rgb, width, height, 24, false);
        EXPECT_EQ(convertedWith(best, rgb, width, height), expected);
        Bytes numbered(expected.size());
        convertBestColour(best, rgb.data(), rgb.size(), numbered.data(), numbered.size(), width, height, 24);
        EXPECT_EQ(best.palette, plain.palette);
        EXPECT_EQ(numbered, expected);
    }
}

// Large frames, numbered by one thread and shared with a second one (each
// numbering half the rows, the lists then joined), against the two steps
// apart.  More distinct colours than 16 bits number (a frame of noise),
// between frames of few: one thread gives up numbering that frame, two
// number it in halves; the frames after it are numbered again.
TEST(BestColourAgainstPlainWalk, LargeFramesNumberedByOneThreadAndByTwo) {
    std::mt19937 random(5);
    BestColour alone, shared, apart, sharedBuild;
    const std::unique_ptr<SideThread> side = SideThread::startIfPossible();
    ASSERT_NE(side, nullptr);
    const int width = 320, height = 257;  // 82,240 pixels: about 81,800 colours as noise
    int frame = 0;
    // The last two frames are built for a 6-bit palette, as an FLI shows it.
    for (const Mix mix :
         {Mix::Clusters, Mix::Noise, Mix::FewColours, Mix::AroundFull, Mix::Clusters, Mix::AroundFull, Mix::Noise}) {
        const bool topDown = frame % 2 == 0;
        const int bitDepth = frame % 3 == 0 ? 24 : 32;
        const PaletteDepth paletteDepth = frame++ >= 5 ? PaletteDepth::Vga6 : PaletteDepth::Full8;
        alone.depth = shared.depth = apart.depth = sharedBuild.depth = paletteDepth;
        SCOPED_TRACE(::testing::Message() << mixName(mix) << ", depth " << bitDepth << ", frame " << frame);
        const Bytes rgb = randomFrame(random, width, height, bitDepth / 8, mix);
        Bytes byOne(static_cast<std::size_t>(width * height)), byTwo(byOne.size()), expected(byOne.size());
        buildBestPalette(apart, rgb.data(), rgb.size(), width, height, bitDepth);
        convertDib24Nearest(apart, rgb.data(), rgb.size(), expected.data(), expected.size(), width, height,
                            bitDepth, topDown);
        convertBestColour(alone, rgb.data(), rgb.size(), byOne.data(), byOne.size(), width, height, bitDepth,
                          topDown);
        convertBestColour(shared, rgb.data(), rgb.size(), byTwo.data(), byTwo.size(), width, height, bitDepth,
                          topDown, side.get());
        EXPECT_EQ(alone.palette, apart.palette);
        EXPECT_EQ(shared.palette, apart.palette);
        EXPECT_EQ(shared.bestCount, apart.bestCount);
        EXPECT_TRUE(byOne == expected);
        EXPECT_TRUE(byTwo == expected);
        EXPECT_EQ(shared.distinctColours, apart.distinctColours);
        // The palette alone (for -best -dither), built by both threads.
        buildBestPalette(sharedBuild, rgb.data(), rgb.size(), width, height, bitDepth, side.get());
        EXPECT_EQ(sharedBuild.palette, apart.palette);
        EXPECT_EQ(sharedBuild.bestCount, apart.bestCount);
        if (mix == Mix::Noise) {
            EXPECT_GT(apart.distinctColours.size(), 65535u);
        }
    }
}

// Each frame's search starts at the threshold of the frame before.  Frames
// whose thresholds go up and down, built with one state as in a run (on one
// thread and on two), against each frame built by a fresh state, whose
// search starts at the lowest threshold (and is held against the plain
// walk above).
TEST(BestColourAgainstPlainWalk, SearchFromTheThresholdBeforeFindsTheSamePalette) {
    std::mt19937 random(1009);
    const std::unique_ptr<SideThread> side = SideThread::startIfPossible();
    ASSERT_NE(side, nullptr);
    BestColour alone, shared;
    const int width = 320, height = 210;  // 67,200 pixels, enough to share
    std::vector<std::int32_t> thresholds;
    for (const Mix mix : {Mix::Clusters, Mix::Noise, Mix::FewColours, Mix::Noise, Mix::AroundFull, Mix::Clusters,
                          Mix::Clusters, Mix::AroundFull, Mix::Noise, Mix::Clusters}) {
        SCOPED_TRACE(::testing::Message() << mixName(mix) << ", frame " << thresholds.size());
        const Bytes rgb = randomFrame(random, width, height, 3, mix);
        BestColour fresh;
        Bytes expected(static_cast<std::size_t>(width * height)), byOne(expected.size()), byTwo(expected.size());
        convertBestColour(fresh, rgb.data(), rgb.size(), expected.data(), expected.size(), width, height, 24);
        convertBestColour(alone, rgb.data(), rgb.size(), byOne.data(), byOne.size(), width, height, 24);
        convertBestColour(shared, rgb.data(), rgb.size(), byTwo.data(), byTwo.size(), width, height, 24, false,
                          side.get());
        EXPECT_EQ(alone.palette, fresh.palette);
        EXPECT_EQ(shared.palette, fresh.palette);
        EXPECT_EQ(alone.bestCount, fresh.bestCount);
        EXPECT_EQ(shared.bestCount, fresh.bestCount);
        EXPECT_EQ(alone.bestThreshold, fresh.bestThreshold);
        EXPECT_EQ(shared.bestThreshold, fresh.bestThreshold);
        EXPECT_TRUE(byOne == expected);
        EXPECT_TRUE(byTwo == expected);
        thresholds.push_back(fresh.bestThreshold);
    }
    // The thresholds rise, fall by one step and by several.
    bool rose = false, fellOneStep = false, fellFurther = false;
    for (std::size_t i = 1; i < thresholds.size(); ++i) {
        rose = rose || thresholds[i] > thresholds[i - 1];
        fellOneStep = fellOneStep || thresholds[i] == thresholds[i - 1] - 10;
        fellFurther = fellFurther || thresholds[i] < thresholds[i - 1] - 10;
    }
    EXPECT_TRUE(rose);
    EXPECT_TRUE(fellOneStep);
    EXPECT_TRUE(fellFurther);
}

// ---- Frames that the walk does not fit ------------------------------------

TEST(BestColourBounds, NarrowBitDepthsWalkOverlappingPixels) {
    // Steps of 0, 1 and 2 bytes still read three bytes per pixel; the frame
    // holds width * height * 3 bytes, enough for each walk.
    std::mt19937 random(5);
    for (const int bitDepth : {0, 7, 8, 16, 23}) {
        const int width = 7, height = 5;
        const Bytes rgb = randomFrame(random, width, height, 3, Mix::AroundFull);
        SCOPED_TRACE(::testing::Message() << "depth " << bitDepth);
        BestColour best = builtFrom(rgb, width, height, bitDepth);
        const PlainBest plain = plainBuild(rgb, width, height, bitDepth);
        EXPECT_EQ(best.palette, plain.palette);
        EXPECT_EQ(best.bestCount, plain.bestCount);
        EXPECT_EQ(convertedWith(best, rgb, width, height, bitDepth),
                  plainConvert(plain.palette, rgb, width, height, bitDepth, false));
    }
}

TEST(BestColourBounds, WalksThatLeaveTheFrameDoNothing) {
    // Each frame buffer is exactly as long as given, so any read past it is
    // caught under the address sanitizer.
    struct Case {
        const char* what;
        int width, height, bitDepth;
        std::size_t length;
    };
    const Case cases[] = {
        {"depth 32 over a 24-bit frame", 4, 3, 32, 4 * 3 * 3},
        {"depth 48 over a 24-bit frame", 4, 3, 48, 4 * 3 * 3},
        {"depth 32, one byte short", 4, 3, 32, 4 * 3 * 4 - 2},
        {"depth 24, one byte short", 4, 3, 24, 4 * 3 * 3 - 1},
        {"negative depth", 4, 3, -24, 4 * 3 * 3},
        {"most negative depth", 4, 3, INT32_MIN, 4 * 3 * 3},
        {"largest depth", 4, 3, INT32_MAX, 4 * 3 * 3},
        {"empty frame", 4, 3, 24, 0},
        {"two bytes", 1, 1, 24, 2},
        {"huge picture", 65536, 65536, 24, 4 * 3 * 3},
    };
    std::mt19937 random(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rgb(c.length);
        for (std::uint8_t& byte : rgb) {
            byte = std::uint8_t(random() | 1);  // never black, so a walk would add entries
        }
        BestColour best;
        best.palette[3] = {9, 9, 9};
        best.bestCount = 4;
        buildBestPalette(best, rgb.data(), rgb.size(), c.width, c.height, c.bitDepth);
        EXPECT_EQ(best.palette, Palette{});
        EXPECT_EQ(best.bestCount, 1);

        Bytes index(16, 0xAB);
        convertDib24Nearest(best, rgb.data(), rgb.size(), index.data(), index.size(), c.width,
                            c.height, c.bitDepth);
        EXPECT_EQ(index, Bytes(16, 0xAB));
    }
}

TEST(BestColourBounds, SinglePixelAndEmptyPictures) {
    const Bytes rgb = storedFrame({{30, 20, 10}});
    // A single pixel is read at offset 0 whatever the step, even a negative one.
    for (const int bitDepth : {-24, 0, 24, 32, 4000}) {
        BestColour best = builtFrom(rgb, 1, 1, bitDepth);
        EXPECT_EQ(best.palette, blackPaletteWith({{0, 0, 0}, {30, 20, 10}})) << bitDepth;
        EXPECT_EQ(convertedWith(best, rgb, 1, 1, bitDepth), Bytes{1}) << bitDepth;
    }
    // No pixels: the palette is reset and nothing is written.
    const std::pair<int, int> emptySizes[] = {{0, 1}, {1, 0}, {-1, -1}, {-2, 3}};
    for (const auto& [width, height] : emptySizes) {
        BestColour best;
        best.bestCount = 7;
        buildBestPalette(best, rgb.data(), rgb.size(), width, height, 24);
        EXPECT_EQ(best.bestCount, 1);
        std::uint8_t index = 0xAB;
        convertDib24Nearest(best, rgb.data(), rgb.size(), &index, 1, width, height, 24);
        EXPECT_EQ(index, 0xAB);
    }
}

TEST(BestColourBounds, PictureLargerThanIndexFrameIsLeftAlone) {
    const Bytes rgb = storedFrame({{30, 20, 10}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    BestColour best = builtFrom(rgb, 2, 2);
    Bytes index(3, 0xAB);
    convertDib24Nearest(best, rgb.data(), rgb.size(), index.data(), index.size(), 2, 2, 24);
    EXPECT_EQ(index, Bytes(3, 0xAB));
}

}  // namespace
}  // namespace reelpack
