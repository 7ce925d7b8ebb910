// The nearest-entry search, held against a plain search over all 256 entries.
#include "nearestentry.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "moviepalette.h"

namespace reelpack {
namespace {

// Least squared distance; of equal distances the lowest index.
std::uint8_t plainNearest(const Palette& palette, std::uint32_t colour) {
    const int red = static_cast<int>(colour >> 16), green = static_cast<int>((colour >> 8) & 0xFF),
              blue = static_cast<int>(colour & 0xFF);
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const Myrgb& entry = palette[static_cast<std::size_t>(i)];
        const int distance = (entry.red - red) * (entry.red - red) + (entry.green - green) * (entry.green - green) +
                             (entry.blue - blue) * (entry.blue - blue);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}

Myrgb randomColour(std::mt19937& random) {
    return {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
            static_cast<std::uint8_t>(random())};
}

struct PaletteCase {
    std::string name;
    std::function<Palette()> make;
};

// Palettes that stress the search in different ways: spread out, on a grid,
// with repeats (which must lose ties to the earlier copy), partly filled,
// a single colour, and all bunched into one corner so that far cells have
// many candidates and the candidate pool overflows and starts again.
std::vector<PaletteCase> paletteCases() {
    return {
        {"random", [] {
             std::mt19937 random(1);
             Palette p;
             for (auto& e : p) e = randomColour(random);
             return p;
         }},
        {"fixed332", [] {
             Palette p;
             makePalette332(p);
             return p;
         }},
        {"repeats", [] {
             std::mt19937 random(2);
             Palette p;
             for (std::size_t i = 0; i < 256; ++i) p[i] = i < 64 ? randomColour(random) : p[random() % 64];
             return p;
         }},
        {"fewUsedRestRepeatEntry0", [] {
             std::mt19937 random(3);
             Palette p;
             for (std::size_t i = 0; i < 256; ++i) p[i] = i < 17 ? randomColour(random) : p[0];
             return p;
         }},
        {"oneColour", [] {
             Palette p;
             p.fill(Myrgb{90, 200, 10});
             return p;
         }},
        {"bunchedInCorner", [] {
             std::mt19937 random(4);
             Palette p;
             for (auto& e : p) {
                 e = {static_cast<std::uint8_t>(240 + random() % 16), static_cast<std::uint8_t>(random() % 16),
                      static_cast<std::uint8_t>(240 + random() % 16)};
             }
             return p;
         }},
        {"greysAndTies", [] {
             // Entries two apart on the grey axis: odd greys lie at equal
             // distances from two entries.
             Palette p;
             for (std::size_t i = 0; i < 128; ++i) {
                 const auto grey = static_cast<std::uint8_t>(2 * i);
                 p[i] = {grey, grey, grey};
             }
             for (std::size_t i = 128; i < 256; ++i) p[i] = {static_cast<std::uint8_t>(2 * (i - 128) + 1), 0, 0};
             return p;
         }},
    };
}

class NearestEntryTest : public testing::TestWithParam<PaletteCase> {};

// Both ends of every cell on every axis: where a wrong bound on a cell
// would show first.
TEST_P(NearestEntryTest, MatchesPlainSearchOnEveryCellCorner) {
    const Palette palette = GetParam().make();
    NearestEntry nearest(palette);
    constexpr std::uint32_t side = 1u << (8 - NearestEntry::kCellBits);
    std::vector<std::uint32_t> values;
    for (std::uint32_t low = 0; low < 256; low += side) {
        values.push_back(low);
        values.push_back(low + side - 1);
    }
    for (const std::uint32_t red : values) {
        for (const std::uint32_t green : values) {
            for (const std::uint32_t blue : values) {
                const std::uint32_t colour = red << 16 | green << 8 | blue;
                ASSERT_EQ(nearest.entryOf(colour), plainNearest(palette, colour)) << std::hex << colour;
            }
        }
    }
}

TEST_P(NearestEntryTest, MatchesPlainSearchOnRandomColours) {
    const Palette palette = GetParam().make();
    NearestEntry nearest(palette);
    std::mt19937 random(99);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t colour = random() & 0xFFFFFFu;
        ASSERT_EQ(nearest.entryOf(colour), plainNearest(palette, colour)) << std::hex << colour;
    }
}

TEST_P(NearestEntryTest, Rgb555TableMatchesPlainSearchOfExpandedColours) {
    const Palette palette = GetParam().make();
    NearestEntry nearest(palette);
    const auto& table = nearest.rgb555Entries();
    for (std::uint32_t word = 0; word < NearestEntry::kRgb555Count; ++word) {
        ASSERT_EQ(table[word], plainNearest(palette, expandRgb555(static_cast<std::uint16_t>(word)))) << word;
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, NearestEntryTest, testing::ValuesIn(paletteCases()),
                         [](const testing::TestParamInfo<PaletteCase>& info) { return info.param.name; });

// A row of noise with runs of repeated pixels, of every length up to 9
// pixels so that the last pixel (read without a fourth byte) is covered.
TEST(NearestEntryRow, ConvertRowMatchesEntryOfEveryPixel) {
    std::mt19937 random(5);
    Palette palette;
    for (auto& e : palette) e = randomColour(random);
    NearestEntry nearest(palette);
    for (std::size_t count = 0; count < 10; ++count) {
        std::vector<std::uint8_t> bgr(count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            const bool repeat = i > 0 && random() % 3 == 0;
            for (int c = 0; c < 3; ++c) {
                bgr[3 * i + c] = repeat ? bgr[3 * (i - 1) + c] : static_cast<std::uint8_t>(random());
            }
        }
        std::vector<std::uint8_t> indexes(count, 0xAA);
        nearest.convertRow(bgr.data(), indexes.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t colour = std::uint32_t{bgr[3 * i + 2]} << 16 | std::uint32_t{bgr[3 * i + 1]} << 8 |
                                         bgr[3 * i];
            EXPECT_EQ(indexes[i], plainNearest(palette, colour)) << count << " " << i;
        }
    }
}

// What was found for one palette must not answer for the next.
TEST(NearestEntryRow, NewPaletteForgetsTheOldOne) {
    std::mt19937 random(6);
    Palette first, second;
    for (auto& e : first) e = randomColour(random);
    for (auto& e : second) e = randomColour(random);
    NearestEntry nearest(first);
    std::vector<std::uint32_t> colours(5000);
    for (auto& c : colours) c = random() & 0xFFFFFFu;
    for (const auto c : colours) ASSERT_EQ(nearest.entryOf(c), plainNearest(first, c));
    (void)nearest.rgb555Entries();
    nearest.setPalette(second);
    for (const auto c : colours) ASSERT_EQ(nearest.entryOf(c), plainNearest(second, c));
    EXPECT_EQ(nearest.rgb555Entries()[0x7FFF], plainNearest(second, 0xFFFFFF));
}

TEST(NearestEntrySpacing, IsTheDistanceToTheNearestOtherEntry) {
    // Greys 17 apart (spacing 17 * sqrt(3) = 29.4), and pure red, whose
    // nearest grey is 85: sqrt(170^2 + 2 * 85^2) = 208.2.
    Palette palette;
    for (std::size_t i = 0; i < 16; ++i) {
        const auto grey = static_cast<std::uint8_t>(17 * i);
        palette[i] = {grey, grey, grey};
    }
    palette[16] = {255, 0, 0};
    for (std::size_t i = 17; i < 256; ++i) palette[i] = palette[0];
    NearestEntry nearest(palette);
    EXPECT_EQ(nearest.spacingAt(0x444444), 29);
    EXPECT_EQ(nearest.spacingAt(0xFF0000), 208);
}

}  // namespace
}  // namespace reelpack
