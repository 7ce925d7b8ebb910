// Ordered dithering: position-only, deterministic, and averaging to the colour.
#include "dither.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "palette.h"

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

// The row converters give, pixel by pixel, what the single-pixel functions
// give at the same place, whatever came before.
TEST(DitherRows, RowsMatchSinglePixelsAtTheirPlaces) {
    std::mt19937 random(12);
    Palette palette;
    for (auto& e : palette) {
        e = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    NearestEntry nearest(palette);
    for (std::size_t count : {1u, 2u, 7u, 8u, 9u, 33u, 100u}) {
        Bytes bgr(count * 3);
        // Runs of one colour, to exercise the per-run memory.
        for (std::size_t i = 0; i < count; ++i) {
            const bool repeat = i > 0 && random() % 4 != 0;
            for (int c = 0; c < 3; ++c) bgr[3 * i + c] = repeat ? bgr[3 * (i - 1) + c] : static_cast<std::uint8_t>(random());
        }
        const std::size_t x = random() % 20, y = random() % 20;
        Bytes fixed(count), any(count);
        ditherRow332(bgr.data(), fixed.data(), count, x, y);
        ditherRow(nearest, bgr.data(), any.data(), count, x, y);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t colour = std::uint32_t{bgr[3 * i + 2]} << 16 | std::uint32_t{bgr[3 * i + 1]} << 8 | bgr[3 * i];
            EXPECT_EQ(fixed[i], ditheredEntry332(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], x + i, y));
            EXPECT_EQ(any[i], ditheredEntry(nearest, colour, x + i, y));
        }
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
    auto dither = [&](NearestEntry& nearest, const Bytes& frame) {
        Bytes indexes(width * height);
        for (std::size_t y = 0; y < height; ++y) {
            ditherRow(nearest, frame.data() + y * width * 3, indexes.data() + y * width, width, 0, y);
        }
        return indexes;
    };
    NearestEntry nearest(palette);
    const Bytes first = dither(nearest, still);
    (void)dither(nearest, other);
    EXPECT_EQ(dither(nearest, still), first);
    NearestEntry fresh(palette);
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
    NearestEntry nearest(palette);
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

}  // namespace
}  // namespace reelpack
