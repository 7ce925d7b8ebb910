// The nearest-entry search, held against a plain search over all 256 entries.
#include "colour/nearestentry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "colour/mixsearch.h"
#include "colour/moviepalette.h"
#include "colour/patternnoise.h"
#include "colour/recententries.h"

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
    constexpr std::uint32_t side = 1u << (8 - ColourCells::kBits);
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

// The lookups that change nothing, shared by two threads: cells found
// beforehand (here every third word of cells, so that some are found and
// some are not) and cells never found (measured against every entry) must
// both give the plain search's entry.  The cells of the grey line and of
// the palette bunched in a corner do not all fit the pool (far from the
// entries, many lie at nearly equal distances): finding them stops, and
// says so.
TEST_P(NearestEntryTest, ResolvedLookupsMatchPlainSearch) {
    const Palette palette = GetParam().make();
    NearestEntry nearest(palette);
    std::vector<std::uint64_t> used(ColourCells::kCount / 64, 0);
    for (std::size_t word = 0; word < used.size(); word += 3) used[word] = ~std::uint64_t{0};
    const bool allFound = nearest.resolveCells(used);
    EXPECT_EQ(allFound, GetParam().name != "greysAndTies" && GetParam().name != "bunchedInCorner");
    std::mt19937 random(7);
    std::vector<std::uint8_t> row(3 * 4096), entries(4096);
    for (std::uint8_t& byte : row) byte = static_cast<std::uint8_t>(random());
    // As -global converts rows on two threads: behind each thread's table
    // of the colours met lately (the row twice, the second time from it).
    RecentEntries recent;
    for (int pass = 0; pass < 2; ++pass) {
        recent.convertRow(row.data(), entries.data(), entries.size(),
                          [&](std::uint32_t colour) { return nearest.entryOfResolved(colour); });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t colour =
                std::uint32_t{row[3 * i + 2]} << 16 | std::uint32_t{row[3 * i + 1]} << 8 | row[3 * i];
            ASSERT_EQ(entries[i], plainNearest(palette, colour)) << std::hex << colour;
        }
    }
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t colour = random() & 0xFFFFFFu;
        ASSERT_EQ(nearest.entryOfResolved(colour), plainNearest(palette, colour)) << std::hex << colour;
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

// The mix as its definition reads: every entry b in index order, weighed
// as the search weighs it (the same float sums, so that the answers can be
// held equal, not only close), the first of least cost winning.
MixSearch::Mix plainMix(const Palette& palette, std::uint32_t colour) {
    const PatternNoise& noise = patternNoise();
    const std::uint8_t near = plainNearest(palette, colour);
    const Myrgb& a = palette[near];
    const int er = static_cast<int>(colour >> 16) - a.red, eg = static_cast<int>((colour >> 8) & 0xFF) - a.green,
              eb = static_cast<int>(colour & 0xFF) - a.blue;
    const int alone = er * er + eg * eg + eb * eb;
    float least = 0;
    MixSearch::Mix mix{near, near, 0};
    if (alone <= MixSearch::kUnmixedReach) {
        // Near its entry: half of another entry exactly as near, the one
        // farthest from a, else a alone.
        int farthest = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            const int dr = palette[i].red - a.red, dg = palette[i].green - a.green, db = palette[i].blue - a.blue;
            const int span = dr * dr + dg * dg + db * db;
            const int fr = er - dr, fg = eg - dg, fb = eb - db;
            if (alone > 0 && fr * fr + fg * fg + fb * fb == alone && span > farthest) {
                farthest = span;
                mix = {near, static_cast<std::uint8_t>(i), MixSearch::kEvenShare, true};
            }
        }
        return mix;
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const int dr = palette[i].red - a.red, dg = palette[i].green - a.green, db = palette[i].blue - a.blue;
        const int span = dr * dr + dg * dg + db * db, along = er * dr + eg * dg + eb * db;
        if (along <= 0 || !(static_cast<float>(span) * noise.least < static_cast<float>(alone))) continue;
        const float alongF = static_cast<float>(along), spanF = static_cast<float>(span);
        const float target = alongF / spanF * PatternNoise::kBestSteps + 0.5f;
        const std::size_t share =
            target >= 2 * PatternNoise::kBestSteps ? 64 : noise.bestShare[static_cast<std::size_t>(target)];
        if (share == 0) continue;
        const float cost = spanF * noise.squareAndNoise[share] - 2 * alongF * noise.share[share];
        if (cost < least) {
            least = cost;
            mix = {near, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(share)};
        }
    }
    return mix;
}

// The cost of showing colour by the mix, against the nearest entry alone,
// in exact arithmetic.
double mixCost(const Palette& palette, std::uint32_t colour, std::uint8_t near, std::uint8_t far, int share) {
    const PatternNoise& noise = patternNoise();
    const Myrgb& a = palette[near];
    const Myrgb& b = palette[far];
    const double er = static_cast<double>(colour >> 16) - a.red,
                 eg = static_cast<double>((colour >> 8) & 0xFF) - a.green,
                 eb = static_cast<double>(colour & 0xFF) - a.blue;
    const double dr = b.red - a.red, dg = b.green - a.green, db = b.blue - a.blue;
    const double t = share / 64.0;
    const double span = dr * dr + dg * dg + db * db;
    return span * (t * t + noise.noise[static_cast<std::size_t>(share)]) - 2 * t * (er * dr + eg * dg + eb * db);
}

// Colours where mixes are found: anywhere, a little off each entry (most
// pixels of a picture lie near their entry), within a level of each, and
// halfway between entries, where costs tie.
std::vector<std::uint32_t> mixColours(const Palette& palette) {
    std::mt19937 random(31);
    std::vector<std::uint32_t> colours;
    const auto pack = [](int red, int green, int blue) {
        return static_cast<std::uint32_t>(std::clamp(red, 0, 255)) << 16 |
               static_cast<std::uint32_t>(std::clamp(green, 0, 255)) << 8 | static_cast<std::uint32_t>(std::clamp(blue, 0, 255));
    };
    for (int i = 0; i < 3000; ++i) colours.push_back(random() & 0xFFFFFFu);
    for (const Myrgb& e : palette) {
        for (int i = 0; i < 12; ++i) {
            const int reach = 1 + static_cast<int>(random() % 24);
            const auto offset = [&] { return static_cast<int>(random() % static_cast<unsigned>(2 * reach + 1)) - reach; };
            colours.push_back(pack(e.red + offset(), e.green + offset(), e.blue + offset()));
        }
        for (int i = 0; i < 4; ++i) {  // within a level, where only an entry as near makes a mix
            const auto step = [&] { return static_cast<int>(random() % 3) - 1; };
            colours.push_back(pack(e.red + step(), e.green + step(), e.blue + step()));
        }
        const Myrgb& other = palette[random() % 256];
        colours.push_back(pack((e.red + other.red) / 2, (e.green + other.green) / 2, (e.blue + other.blue) / 2));
    }
    return colours;
}

// The pruned search finds exactly the mix of the walk over all entries,
// first time and from the cache; and no pair of entries and share, weighed
// exactly, beats it by more than the search's rounding of the best share.
TEST_P(NearestEntryTest, MixMatchesPlainWalkOverAllEntriesAndShares) {
    const Palette palette = GetParam().make();
    MixSearch nearest(palette);
    const std::vector<std::uint32_t> colours = mixColours(palette);
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::uint32_t colour : colours) {
            const MixSearch::Mix found = nearest.mixOf(colour);
            const MixSearch::Mix plain = plainMix(palette, colour);
            ASSERT_EQ(found, plain) << std::hex << colour;
        }
    }
    for (std::size_t i = 0; i < colours.size(); i += 16) {
        const std::uint32_t colour = colours[i];
        const MixSearch::Mix found = nearest.mixOf(colour);
        const Myrgb& a = palette[found.near];
        const double alone = std::pow(static_cast<double>(colour >> 16) - a.red, 2) +
                             std::pow(static_cast<double>((colour >> 8) & 0xFF) - a.green, 2) +
                             std::pow(static_cast<double>(colour & 0xFF) - a.blue, 2);
        if (alone <= MixSearch::kUnmixedReach) continue;  // no pattern weighed: plainMix's rule above
        const double cost = found.mix == 0 ? 0.0 : mixCost(palette, colour, found.near, found.far, found.mix);
        double least = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            for (int share = 1; share < 64; ++share) {
                least = std::min(least, mixCost(palette, colour, found.near, static_cast<std::uint8_t>(b), share));
            }
        }
        ASSERT_LE(cost, least + 0.01 * alone + 1e-9) << std::hex << colour;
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

// Rows of colours met again and again, mixes asked for after them (the mix
// cache is made on the first), and a new palette: every answer is what a
// fresh search gives.
TEST(NearestEntryRow, ColoursMetAgainAndMixesAfterThemStayExact) {
    std::mt19937 random(8);
    Palette first, second;
    for (auto& e : first) e = randomColour(random);
    for (auto& e : second) e = randomColour(random);
    // More colours than the cache has slots: colours share slots too.
    std::vector<std::uint32_t> colours(100000);
    for (auto& c : colours) c = random() & 0xFFFFFFu;
    std::vector<std::uint8_t> bgr(3 * 50000);
    std::vector<std::uint32_t> rowColours(50000);
    MixSearch nearest(first);
    for (const Palette* palette : {&first, &second}) {
        if (palette == &second) nearest.setPalette(second);
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < rowColours.size(); ++i) {
                rowColours[i] = colours[random() % colours.size()];
                bgr[3 * i] = static_cast<std::uint8_t>(rowColours[i]);
                bgr[3 * i + 1] = static_cast<std::uint8_t>(rowColours[i] >> 8);
                bgr[3 * i + 2] = static_cast<std::uint8_t>(rowColours[i] >> 16);
            }
            std::vector<std::uint8_t> indexes(rowColours.size());
            nearest.convertRow(bgr.data(), indexes.data(), indexes.size());
            for (std::size_t i = 0; i < indexes.size(); ++i) {
                ASSERT_EQ(indexes[i], plainNearest(*palette, rowColours[i])) << round << " " << i;
            }
        }
        MixSearch fresh(*palette);
        for (const auto c : rowColours) {
            const MixSearch::Mix cached = nearest.mixOf(c), expected = fresh.mixOf(c);
            ASSERT_EQ(cached, expected) << std::hex << c;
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
    // Palettes that change again and again (a palette a frame) forget only
    // the cells found for the one before: every one of them.
    for (const Palette* palette : {&first, &second, &first}) {
        nearest.setPalette(*palette);
        for (const auto c : colours) ASSERT_EQ(nearest.entryOf(c), plainNearest(*palette, c));
    }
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
    // A new palette's spacings are its own: red moved nearer the greys,
    // sqrt(119^2 + 2 * 51^2) = 139.2 from grey 51.
    palette[16] = {170, 0, 0};
    nearest.setPalette(palette);
    EXPECT_EQ(nearest.spacingAt(0xAA0000), 139);
    EXPECT_EQ(nearest.spacingAt(0x444444), 29);
}

}  // namespace
}  // namespace reelpack
