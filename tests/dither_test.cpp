// Ordered dithering: position-only, deterministic, and averaging to the colour.
#include "colour/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "colour/palette.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Bayer, EachThresholdOncePerTileAndTheTileRepeats) {
    std::set<int> seen;
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
            seen.insert(bayerThreshold(x, y));
            EXPECT_EQ(bayerThreshold(x, y), bayerThreshold(x + 8, y + 16));
        }
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(*seen.rbegin(), 63);
}

// Over one 8 x 8 tile of a flat colour, the shown component averages to the
// colour to within a 64th of a level step, wherever the colour lies between
// two levels; a colour on a level is shown by that level alone.
TEST(Dither332, TileAveragesToTheColour) {
    Palette palette;
    makePalette332(palette);
    for (int value = 0; value < 256; ++value) {
        double red = 0, blue = 0;
        std::set<int> redLevels;
        for (std::size_t y = 0; y < 8; ++y) {
            for (std::size_t x = 0; x < 8; ++x) {
                const std::uint8_t v = static_cast<std::uint8_t>(value);
                const Myrgb& shown = palette[ditheredEntry332(v, v, v, x, y)];
                EXPECT_EQ(shown.red, shown.green);
                red += shown.red;
                blue += shown.blue;
                redLevels.insert(shown.red);
            }
        }
        EXPECT_NEAR(red / 64, std::min(value, 252), 36.0 / 64 + 1e-9) << value;
        EXPECT_NEAR(blue / 64, value, 85.0 / 64 + 1e-9) << value;
        if (value % 36 == 0 && value <= 252) {
            EXPECT_EQ(redLevels.size(), 1u) << value;
        }
    }
}

// Rows of 3-3-2 dithering are converted many pixels at a time; every value
// of every component, at every place of the tile and with rows starting
// anywhere in it, gives the level of the single-pixel rule.
TEST(Dither332, WholeRowsMatchSinglePixelsForEveryValueAndPlace) {
    constexpr std::size_t count = 256 * 4 + 7;  // whole blocks and a tail
    Bytes bgr(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        bgr[3 * i] = static_cast<std::uint8_t>(i * 7 + 2);
        bgr[3 * i + 1] = static_cast<std::uint8_t>(i * 3 + 1);
        bgr[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    Bytes fixed(count);
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
            ditherRow332(bgr.data(), fixed.data(), count, x, y);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(fixed[i], ditheredEntry332(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], x + i, y))
                    << "pixel " << i << " of a row at (" << x << ", " << y << ")";
            }
        }
    }
}

// Random entries, and greys two levels apart: an odd grey lies as near to
// the grey below as to the one above, a tied mix.
Palette randomPaletteWithGreys(std::mt19937& random) {
    Palette palette;
    for (auto& e : palette) {
        e = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    for (std::size_t i = 0; i < 64; ++i) {
        const auto grey = static_cast<std::uint8_t>(64 + 2 * i);
        palette[192 + i] = {grey, grey, grey};
    }
    return palette;
}

// The row converters give, pixel by pixel, what the single-pixel functions
// give at the same place, whatever came before: on any palette the dithered
// entry where the pixel's row neighbours lie within kSmoothStep or its mix
// is tied, its nearest entry elsewhere.
TEST(DitherRows, RowsMatchSinglePixelsAtTheirPlaces) {
    std::mt19937 random(12);
    const Palette palette = randomPaletteWithGreys(random);
    std::size_t tiedOnEdges = 0;
    MixSearch nearest(palette);
    // Pixels that repeat the one before one time in four, and rows of runs
    // of one to twelve pixels, long enough to be done a run at once: each
    // run's first and last pixels meet close and far neighbours.
    for (const bool longRuns : {false, true}) {
        for (std::size_t count : {1u, 2u, 7u, 8u, 9u, 10u, 33u, 100u}) {
            Bytes bgr(count * 3);
            // Runs of one colour and steps of one level, to exercise the per-run
            // memory and smooth areas.
            std::size_t runLeft = 0;
            for (std::size_t i = 0; i < count; ++i) {
                unsigned kind = i > 0 ? random() % 4 : 3;
                if (longRuns) {
                    if (i > 0 && runLeft > 0) {
                        kind = 0;
                        --runLeft;
                    } else {
                        runLeft = random() % 12;
                        kind = i > 0 ? 1 + random() % 3 : 3;
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    const int before = i > 0 ? bgr[3 * (i - 1) + c] : 0;
                    bgr[3 * i + c] = kind == 0 ? static_cast<std::uint8_t>(before)
                                     : kind == 1 ? static_cast<std::uint8_t>(std::clamp(before + int(random() % 5) - 2, 0, 255))
                                     : kind == 2 ? static_cast<std::uint8_t>(std::clamp(before + int(random() % 9) - 4, 0, 255))
                                                 : static_cast<std::uint8_t>(random());
                }
                if (kind == 3 && random() % 2 == 0) {  // a jump to an odd grey
                    const auto grey = static_cast<std::uint8_t>(65 + 2 * (random() % 63));
                    std::fill_n(&bgr[3 * i], 3, grey);
                }
            }
            const std::size_t x = random() % 20, y = random() % 20;
            Bytes fixed(count), any(count);
            ditherRow332(bgr.data(), fixed.data(), count, x, y);
            ditherRow(nearest, bgr.data(), any.data(), count, x, y);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t colour = std::uint32_t{bgr[3 * i + 2]} << 16 | std::uint32_t{bgr[3 * i + 1]} << 8 | bgr[3 * i];
                EXPECT_EQ(fixed[i], ditheredEntry332(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], x + i, y));
                const auto close = [&](std::size_t j) {
                    for (int c = 0; c < 3; ++c) {
                        if (std::abs(int(bgr[3 * i + c]) - int(bgr[3 * j + c])) > kSmoothStep) return false;
                    }
                    return true;
                };
                const bool smooth = (i == 0 || close(i - 1)) && (i + 1 == count || close(i + 1));
                const bool tied = nearest.mixOf(colour).tied;
                tiedOnEdges += tied && !smooth;
                EXPECT_EQ(any[i], smooth || tied ? ditheredEntry(nearest, colour, x + i, y) : nearest.entryOf(colour)) << i;
            }
        }
    }
    EXPECT_GT(tiedOnEdges, 0u);
}

// A row whose pixels changed from start to end, dithered again there and
// beside them only, shows what dithering the whole row shows: in smooth
// ramps, in runs long enough to be done a run at once and across edges,
// for spans at either end of the row and of one pixel.
TEST(DitherRows, ChangedSpanDitheredAgainMatchesTheWholeRow) {
    std::mt19937 random(21);
    MixSearch mixes(randomPaletteWithGreys(random));
    constexpr std::size_t width = 70, y = 5;
    // Pixels from `from` on: runs of one colour, small steps, or jumps.
    const auto paint = [&](Bytes& bgr, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const unsigned kind = i > 0 ? random() % 4 : 3;
            for (int c = 0; c < 3; ++c) {
                const int before = i > 0 ? bgr[3 * (i - 1) + c] : 128;
                bgr[3 * i + c] = kind == 0 ? static_cast<std::uint8_t>(before)
                                 : kind == 1 ? static_cast<std::uint8_t>(std::clamp(before + int(random() % 5) - 2, 0, 255))
                                 : kind == 2 ? static_cast<std::uint8_t>(before)
                                             : static_cast<std::uint8_t>(random());
            }
        }
    };
    Bytes scratch;
    for (int trial = 0; trial < 400; ++trial) {
        Bytes bgr(width * 3);
        paint(bgr, 0, width);
        Bytes indexes(width);
        ditherRow(mixes, bgr.data(), indexes.data(), width, 0, y);
        const std::size_t start = trial % 3 == 0 ? 0 : random() % width;
        const std::size_t end = trial % 5 == 0 ? width : std::min(width, start + 1 + random() % (trial % 2 ? 3 : 40));
        paint(bgr, start, end);
        const DitheredSpan written = ditherRowSpan(mixes, bgr.data(), indexes.data(), width, start, end, y, scratch);
        EXPECT_EQ(written.first, start > 0 ? start - 1 : 0);
        EXPECT_EQ(written.last, std::min(end + 1, width));
        Bytes whole(width);
        ditherRow(mixes, bgr.data(), whole.data(), width, 0, y);
        ASSERT_EQ(indexes, whole) << "trial " << trial << ": pixels " << start << " to " << end;
    }
}

// A still movie: the same frame dithered again, after other frames and on a
// fresh search, gives the same pixels, so a line delta finds nothing to code.
TEST(DitherRows, SameFrameGivesSamePixelsEveryTime) {
    constexpr std::size_t width = 64, height = 24;
    std::mt19937 random(13);
    Palette palette;
    for (auto& e : palette) {
        e = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    auto makeFrame = [&] {
        Bytes bgr(width * height * 3);
        for (std::size_t i = 0; i < width * height; ++i) {
            // A smooth ramp with some noise: dithering has work to do.
            const auto level = static_cast<int>((i % width) * 4 + random() % 3);
            bgr[3 * i] = static_cast<std::uint8_t>(level);
            bgr[3 * i + 1] = static_cast<std::uint8_t>(255 - level);
            bgr[3 * i + 2] = static_cast<std::uint8_t>(i / width * 10);
        }
        return bgr;
    };
    const Bytes still = makeFrame();
    const Bytes other = makeFrame();
    auto dither = [&](MixSearch& nearest, const Bytes& frame) {
        Bytes indexes(width * height);
        for (std::size_t y = 0; y < height; ++y) {
            ditherRow(nearest, frame.data() + y * width * 3, indexes.data() + y * width, width, 0, y);
        }
        return indexes;
    };
    MixSearch nearest(palette);
    const Bytes first = dither(nearest, still);
    (void)dither(nearest, other);
    EXPECT_EQ(dither(nearest, still), first);
    MixSearch fresh(palette);
    EXPECT_EQ(dither(fresh, still), first);
}

// Greys between the entries of a grey palette: dithering brings the tile's
// average much nearer the colour than the nearest entry alone.
TEST(DitherRows, LowersTheErrorOfTheTileAverageOnGreys) {
    Palette palette;
    for (std::size_t i = 0; i < 256; ++i) {
        const auto grey = static_cast<std::uint8_t>(std::min<std::size_t>(255, 17 * (i % 16)));
        palette[i] = {grey, grey, grey};
    }
    MixSearch nearest(palette);
    double plainError = 0, ditheredError = 0;
    for (int value = 0; value < 256; ++value) {
        const std::uint32_t colour = static_cast<std::uint32_t>(value) * 0x010101u;
        double sum = 0;
        for (std::size_t y = 0; y < 8; ++y) {
            for (std::size_t x = 0; x < 8; ++x) sum += palette[ditheredEntry(nearest, colour, x, y)].red;
        }
        ditheredError += std::abs(sum / 64 - value);
        plainError += std::abs(palette[nearest.entryOf(colour)].red - value);
    }
    EXPECT_LT(ditheredError, plainError / 2);
}

// The mix of two entries: a colour on an entry stays that entry; a grey
// between two greys of a grey palette mixes those two in about the share
// that averages to it; a mix never brings the average farther from the
// colour than the nearest entry alone.
TEST(DitherMix, MixesTheTwoEntriesAroundAColour) {
    Palette palette;
    for (std::size_t i = 0; i < 256; ++i) {
        const auto grey = static_cast<std::uint8_t>(std::min<std::size_t>(255, 16 * (i % 17)));
        palette[i] = {grey, grey, grey};
    }
    MixSearch nearest(palette);
    for (int grey = 0; grey <= 255; grey += 16) {
        const MixSearch::Mix mix = nearest.mixOf(static_cast<std::uint32_t>(grey) * 0x010101u);
        EXPECT_EQ(mix.mix, 0) << grey;
        EXPECT_EQ(mix.far, mix.near) << grey;
    }
    // 40 lies between 32 and 48, a quarter of the way: the mix shows 48 in
    // about a quarter of the places (noise pulls the share toward the
    // cheapest patterns nearby).
    const MixSearch::Mix mix = nearest.mixOf(0x282828);
    EXPECT_EQ(palette[mix.near].red + palette[mix.far].red, 32 + 48);
    const double share = palette[mix.far].red == 48 ? mix.mix / 64.0 : 1 - mix.mix / 64.0;
    EXPECT_NEAR(share, 0.5, 0.26);
    std::mt19937 random(14);
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t colour = random() & 0xFFFFFFu;
        const MixSearch::Mix m = nearest.mixOf(colour);
        ASSERT_EQ(m.near, nearest.entryOf(colour));
        double alone = 0, mixed = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const double c = (colour >> shift) & 0xFF;
            const double a = palette[m.near].red, b = palette[m.far].red;  // greys: any component
            alone += (c - a) * (c - a);
            mixed += (c - a - m.mix / 64.0 * (b - a)) * (c - a - m.mix / 64.0 * (b - a));
        }
        ASSERT_LE(mixed, alone + 1e-9) << std::hex << colour;
    }
}

// A movie of exact entries (a smooth ramp of greys, each an entry) is not
// dithered at all: every pixel keeps its exact colour.
TEST(DitherRows, ColoursOnEntriesStayExact) {
    Palette palette;
    for (std::size_t i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
    MixSearch nearest(palette);
    Bytes bgr(256 * 3), indexes(256);
    for (std::size_t i = 0; i < 256; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = static_cast<std::uint8_t>(i);
    for (std::size_t y = 0; y < 8; ++y) {
        ditherRow(nearest, bgr.data(), indexes.data(), 256, 3, y);
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(indexes[i], i);
    }
}

// Textured areas keep their nearest entries: a row whose every pixel
// differs from its neighbours by more than kSmoothStep converts as the
// plain nearest search does.
TEST(DitherRows, TexturedRowsAreNotDithered) {
    std::mt19937 random(13);
    Palette palette;
    for (auto& e : palette) {
        e = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    MixSearch nearest(palette);
    Bytes bgr(300 * 3), dithered(300), plain(300);
    for (std::size_t i = 0; i < 300; ++i) {
        // Alternating dark and light: neighbours always far apart.
        for (int c = 0; c < 3; ++c) bgr[3 * i + c] = static_cast<std::uint8_t>((i & 1 ? 128 : 0) + random() % 100);
    }
    ditherRow(nearest, bgr.data(), dithered.data(), 300, 0, 5);
    nearest.convertRow(bgr.data(), plain.data(), 300);
    EXPECT_EQ(dithered, plain);
}

}  // namespace
}  // namespace reelpack
