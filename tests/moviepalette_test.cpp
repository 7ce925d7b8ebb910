// The movie's colour histogram and the palette made from it.
#include "colour/moviepalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "colour/colourstage.h"
#include "colour/dither.h"
#include "colour/nearestentry.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t packed(const Myrgb& entry) {
    return std::uint32_t{entry.red} << 16 | std::uint32_t{entry.green} << 8 | entry.blue;
}

// A frame of pixelCount pixels (blue, green, red) drawn from colours.
Bytes frameOf(const std::vector<std::uint32_t>& colours, std::size_t pixelCount, std::mt19937& random) {
    Bytes bgr(pixelCount * 3);
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const std::uint32_t colour = colours[random() % colours.size()];
        bgr[3 * i] = static_cast<std::uint8_t>(colour);
        bgr[3 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
        bgr[3 * i + 2] = static_cast<std::uint8_t>(colour >> 16);
    }
    return bgr;
}

std::uint32_t pixelAt(const Bytes& bgr, std::size_t i) {
    return std::uint32_t{bgr[3 * i + 2]} << 16 | std::uint32_t{bgr[3 * i + 1]} << 8 | bgr[3 * i];
}

struct ColourSet {
    std::string name;
    std::vector<std::uint32_t> colours;
};

std::vector<ColourSet> fewColourSets() {
    std::mt19937 random(7);
    std::vector<ColourSet> sets;
    sets.push_back({"one", {0x123456}});
    sets.push_back({"twoInOneCell", {0x404040, 0x414243}});
    ColourSet spread{"random256", {}};
    while (spread.colours.size() < 256) {
        const std::uint32_t c = random() & 0xFFFFFFu;
        if (std::find(spread.colours.begin(), spread.colours.end(), c) == spread.colours.end()) spread.colours.push_back(c);
    }
    sets.push_back(spread);
    // 256 colours in a few neighbouring cells: apart by one step of blue or green.
    ColourSet bunched{"bunched256", {}};
    for (std::uint32_t i = 0; i < 256; ++i) bunched.colours.push_back(0x800000 | (i & 15) << 8 | (i >> 4));
    sets.push_back(bunched);
    ColourSet greys{"allGreys", {}};
    for (std::uint32_t g = 0; g < 256; ++g) greys.colours.push_back(g << 16 | g << 8 | g);
    sets.push_back(greys);
    return sets;
}

class FewColoursTest : public testing::TestWithParam<ColourSet> {};

// A movie of no more than 256 colours gets exactly those colours, and every
// pixel converts to its own colour.
TEST_P(FewColoursTest, GivesAnExactPaletteAndLosslessPixels) {
    const std::vector<std::uint32_t>& colours = GetParam().colours;
    std::mt19937 random(8);
    ColourHistogram histogram;
    std::vector<Bytes> frames;
    for (int f = 0; f < 3; ++f) {
        frames.push_back(frameOf(colours, 4000, random));
        histogram.add(frames.back().data(), 4000);
    }
    // Every colour appears at least once, whatever the draw.
    const Bytes all = [&] {
        Bytes bgr;
        for (const auto c : colours) bgr.insert(bgr.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        return bgr;
    }();
    histogram.add(all.data(), colours.size());
    frames.push_back(all);

    int used = -1;
    const Palette palette = buildMoviePalette(histogram, used);
    ASSERT_EQ(used, static_cast<int>(colours.size()));
    std::set<std::uint32_t> entries;
    for (int i = 0; i < used; ++i) entries.insert(packed(palette[static_cast<std::size_t>(i)]));
    EXPECT_EQ(entries, std::set<std::uint32_t>(colours.begin(), colours.end()));
    for (std::size_t i = static_cast<std::size_t>(used); i < 256; ++i) EXPECT_EQ(palette[i], palette[0]);

    NearestEntry nearest(palette);
    for (const Bytes& frame : frames) {
        Bytes indexes(frame.size() / 3);
        nearest.convertRow(frame.data(), indexes.data(), indexes.size());
        for (std::size_t i = 0; i < indexes.size(); ++i) ASSERT_EQ(packed(palette[indexes[i]]), pixelAt(frame, i));
    }
}

INSTANTIATE_TEST_SUITE_P(FewColourMovies, FewColoursTest, testing::ValuesIn(fewColourSets()),
                         [](const testing::TestParamInfo<ColourSet>& info) { return info.param.name; });

TEST(MoviePalette, EmptyMovieGivesNoEntries) {
    ColourHistogram histogram;
    int used = -1;
    const Palette palette = buildMoviePalette(histogram, used);
    EXPECT_EQ(used, 0);
    for (const Myrgb& entry : palette) EXPECT_EQ(entry, Myrgb{});
}

// 256 well-separated colours, each also one step of blue away: 512 colours,
// so the build must quantise (from the exact colours, which are few enough
// to be kept), and a sound one keeps every pixel within a step of its colour.
TEST(MoviePalette, PairsOfNeighbouringColoursStayWithinAStep) {
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t base = ((i >> 5) * 36) << 16 | (((i >> 2) & 7) * 36) << 8 | (i & 3) * 80;
        colours.push_back(base);
        colours.push_back(base + 1);
    }
    std::mt19937 random(9);
    const Bytes frame = frameOf(colours, 60000, random);
    ColourHistogram histogram;
    histogram.add(frame.data(), 60000);
    ASSERT_TRUE(histogram.exactColoursKnown());
    ASSERT_EQ(histogram.exactColours().size(), 512u);
    int used = 0;
    const Palette palette = buildMoviePalette(histogram, used);
    EXPECT_EQ(used, 256);
    NearestEntry nearest(palette);
    for (const std::uint32_t colour : colours) {
        const Myrgb& entry = palette[nearest.entryOf(colour)];
        const int dr = entry.red - int(colour >> 16), dg = entry.green - int((colour >> 8) & 0xFF),
                  db = entry.blue - int(colour & 0xFF);
        EXPECT_LE(dr * dr + dg * dg + db * db, 1) << std::hex << colour;
    }
}

// The palette depends on the pixels only: not on how they are cut into calls.
TEST(MoviePalette, SamePixelsInOtherPiecesGiveTheSamePalette) {
    std::mt19937 random(10);
    std::vector<std::uint32_t> colours(3000);
    for (auto& c : colours) c = random() & 0xFFFFFFu;
    const Bytes frame = frameOf(colours, 50000, random);
    ColourHistogram whole, pieces;
    whole.add(frame.data(), 50000);
    for (std::size_t start = 0; start < 50000; start += 777) {
        pieces.add(frame.data() + 3 * start, std::min<std::size_t>(777, 50000 - start));
    }
    int usedWhole = 0, usedPieces = 0;
    const Palette a = buildMoviePalette(whole, usedWhole);
    const Palette b = buildMoviePalette(pieces, usedPieces);
    EXPECT_EQ(a, b);
    EXPECT_EQ(usedWhole, usedPieces);
    EXPECT_EQ(buildMoviePalette(whole, usedWhole), a);
}

// k-means must land near the true centres of clearly separate clusters.
TEST(MoviePalette, ClustersLargerThanThePaletteAreServedByNearbyEntries) {
    std::mt19937 random(11);
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 100000; ++i) colours.push_back(random() & 0xFFFFFFu);
    const Bytes frame = frameOf(colours, 200000, random);
    ColourHistogram histogram;
    histogram.add(frame.data(), 200000);
    int used = 0;
    const Palette palette = buildMoviePalette(histogram, used);
    EXPECT_EQ(used, 256);
    // Uniform noise over the cube: no palette of 256 entries does much better
    // than cubes of 65,536 colours, 40.3 on a side, each with its centre as
    // the entry, whose mean squared error is 3 * 40.3^2 / 12 = 406 (the 3-3-2
    // grid gives twice that).  A sound build comes within a few per cent.
    NearestEntry nearest(palette);
    double error = 0;
    for (std::size_t i = 0; i < 200000; ++i) {
        const std::uint32_t colour = pixelAt(frame, i);
        const Myrgb& entry = palette[nearest.entryOf(colour)];
        const int dr = entry.red - int(colour >> 16), dg = entry.green - int((colour >> 8) & 0xFF),
                  db = entry.blue - int(colour & 0xFF);
        error += dr * dr + dg * dg + db * db;
    }
    EXPECT_LT(error / 200000, 420);
}

// Whether two histograms hold the same counts: pixels, exact colours and
// their counts, and every cell's count and sums.
void expectSameHistogram(const ColourHistogram& got, const ColourHistogram& want) {
    EXPECT_EQ(got.pixelCount(), want.pixelCount());
    ASSERT_EQ(got.exactColoursKnown(), want.exactColoursKnown());
    EXPECT_EQ(got.exactColours(), want.exactColours());
    for (const std::uint32_t colour : want.exactColours()) {
        ASSERT_EQ(got.exactCount(colour), want.exactCount(colour)) << std::hex << colour;
    }
    for (std::size_t c = 0; c < ColourCells::kCount; ++c) {
        const ColourHistogram::Cell &a = got.cell(c), &b = want.cell(c);
        ASSERT_TRUE(a.count == b.count && a.redSum == b.redSum && a.greenSum == b.greenSum && a.blueSum == b.blueSum)
            << "cell " << c;
    }
}

TEST(ColourHistogramTest, Rgb555ColoursAreExpandedAndCounted) {
    EXPECT_EQ(expandRgb555(0x0000), 0x000000u);
    EXPECT_EQ(expandRgb555(0x7FFF), 0xFFFFFFu);
    EXPECT_EQ(expandRgb555(0xFFFF), 0xFFFFFFu);  // bit 15 is ignored
    EXPECT_EQ(expandRgb555(0x7C00), 0xFF0000u);
    EXPECT_EQ(expandRgb555(0x0010), 0x000084u);  // 16 -> 128 + 4
    for (unsigned v = 1; v < 32; ++v) EXPECT_GT(expandComponent5(v), expandComponent5(v - 1));

    const std::vector<std::uint16_t> words = {0x7C00, 0x7C00, 0xFC00, 0x001F, 0x03E0, 0x001F};
    ColourHistogram histogram;
    histogram.addRgb555(words.data(), words.size());
    EXPECT_EQ(histogram.pixelCount(), words.size());
    std::vector<std::uint32_t> exact = histogram.exactColours();
    std::sort(exact.begin(), exact.end());
    EXPECT_EQ(exact, (std::vector<std::uint32_t>{0x0000FF, 0x00FF00, 0xFF0000}));
}

// The cells are stored in an order of their own: each colour's pixels must
// still be found under its cell's number, with the offsets' sums, and in
// the bit set of used cells, and no other cell may hold any.
TEST(ColourHistogramTest, CellsAreFoundByTheirNumbers) {
    ColourHistogram histogram;
    std::map<std::size_t, std::uint32_t> countOfCell;
    std::uint32_t count = 1;
    for (const std::uint8_t red : {0, 21, 130, 255}) {
        for (const std::uint8_t green : {2, 87, 200, 253}) {
            for (const std::uint8_t blue : {1, 66, 171, 255}) {
                histogram.addColour(red, green, blue, count);
                const std::size_t cell = ColourCells::cellOf(packColour(red, green, blue));
                ASSERT_EQ(countOfCell.count(cell), 0u);
                countOfCell[cell] = count;
                const ColourHistogram::Cell& got = histogram.cell(cell);
                EXPECT_EQ(got.redSum, (red & ColourCells::kOffsetMask) * count);
                EXPECT_EQ(got.greenSum, (green & ColourCells::kOffsetMask) * count);
                EXPECT_EQ(got.blueSum, (blue & ColourCells::kOffsetMask) * count);
                ++count;
            }
        }
    }
    const std::vector<std::uint64_t> used = histogram.usedCells();
    for (std::size_t cell = 0; cell < ColourCells::kCount; ++cell) {
        const auto found = countOfCell.find(cell);
        const std::uint32_t want = found == countOfCell.end() ? 0 : found->second;
        ASSERT_EQ(histogram.cell(cell).count, want) << "cell " << cell;
        ASSERT_EQ((used[cell / 64] >> (cell % 64)) & 1, want > 0 ? 1u : 0u) << "cell " << cell;
    }
}

// The cells wait for the exact colours' counts while nothing could need
// halving, and catch up when asked for or when a run might.  Whenever that
// is, the counts must be those of adding each run to its cell: in a movie
// of few colours (the cells made from the exact ones, checked against sums
// of the runs), one of more colours than the exact ones kept, and ones
// whose counts pass the point where the cells are halved; asked for the
// cells never, or after every 5,000 runs.
TEST(ColourHistogramTest, CellsCatchUpWheneverAskedFor) {
    struct Run {
        std::uint32_t colour;
        std::uint64_t count;
    };
    for (const std::size_t colours : {std::size_t{700}, ColourHistogram::kExactLimit + 700}) {
        for (const bool huge : {false, true}) {
            std::mt19937 random(static_cast<std::uint32_t>(colours + huge));
            std::vector<Run> runs;
            for (std::size_t i = 0; i < 2 * colours; ++i) {
                // Every 250th run of the huge cases is 2^28 pixels of the first colour.
                if (huge && i % 250 == 249) {
                    runs.push_back({runs[0].colour, std::uint64_t{1} << 28});
                    continue;
                }
                const std::uint32_t colour = i < colours ? static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu
                                                         : runs[random() % runs.size()].colour;
                runs.push_back({colour, 1 + random() % 40});
            }
            ColourHistogram whole, asked;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const auto [colour, count] = runs[i];
                whole.addColour(static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                static_cast<std::uint8_t>(colour), count);
                asked.addColour(static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                static_cast<std::uint8_t>(colour), count);
                if (i % 5000 == 0) (void)asked.cell(ColourCells::cellOf(colour));
            }
            expectSameHistogram(asked, whole);
            if (huge) {
                // Halved in time: no count past 2^30, no sum past three times its count.
                for (std::size_t c = 0; c < ColourCells::kCount; ++c) {
                    const ColourHistogram::Cell& cell = whole.cell(c);
                    const std::uint64_t most = 3 * std::uint64_t{cell.count};
                    ASSERT_TRUE(cell.count <= 1u << 30 && cell.redSum <= most && cell.greenSum <= most &&
                                cell.blueSum <= most)
                        << colours << " colours, cell " << c;
                }
                continue;
            }
            std::vector<ColourHistogram::Cell> sums(ColourCells::kCount);
            for (const auto [colour, count] : runs) {
                ColourHistogram::Cell& cell = sums[ColourCells::cellOf(colour)];
                cell.count += static_cast<std::uint32_t>(count);
                cell.redSum += ((colour >> 16) & ColourCells::kOffsetMask) * static_cast<std::uint32_t>(count);
                cell.greenSum += ((colour >> 8) & ColourCells::kOffsetMask) * static_cast<std::uint32_t>(count);
                cell.blueSum += (colour & ColourCells::kOffsetMask) * static_cast<std::uint32_t>(count);
            }
            for (std::size_t c = 0; c < ColourCells::kCount; ++c) {
                const ColourHistogram::Cell &got = whole.cell(c), &want = sums[c];
                ASSERT_TRUE(got.count == want.count && got.redSum == want.redSum && got.greenSum == want.greenSum &&
                            got.blueSum == want.blueSum)
                    << colours << " colours, cell " << c;
            }
        }
    }
}

// Counts past the point where the cells are halved: the means, and with
// them the palette, stay where the pixels are; whether the exact colours
// (300 colours) or the cells (more than the exact colours kept) decide.
TEST(ColourHistogramTest, HugeCountsKeepTheMeans) {
    for (const std::size_t extra : {std::size_t{300}, ColourHistogram::kExactLimit + 1}) {
        ColourHistogram histogram;
        histogram.addColour(3, 7, 255, std::uint64_t{5} << 28);
        histogram.addColour(200, 100, 50, std::uint64_t{1} << 27);
        std::uint64_t extraPixels = 0;
        for (std::uint32_t i = 0; i < extra; ++i) {
            // The first 300 weigh heavily; the rest, once in, push the
            // count of colours past the exact limit.
            const std::uint64_t count = i < 300 ? std::uint64_t{1} << 27 : 1;
            histogram.addColour(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i < 300 ? 128 : 10 + (i >> 16)),
                                static_cast<std::uint8_t>(i < 300 ? i / 2 : i >> 8), count);
            extraPixels += count;
        }
        ASSERT_EQ(histogram.exactColoursKnown(), extra <= ColourHistogram::kExactLimit) << extra;
        EXPECT_EQ(histogram.pixelCount(), (std::uint64_t{5} << 28) + (std::uint64_t{1} << 27) + extraPixels);
        int used = 0;
        const Palette palette = buildMoviePalette(histogram, used);
        NearestEntry nearest(palette);
        EXPECT_EQ(palette[nearest.entryOf(3, 7, 255)], (Myrgb{3, 7, 255})) << extra;
        EXPECT_EQ(palette[nearest.entryOf(200, 100, 50)], (Myrgb{200, 100, 50})) << extra;
    }
}

// Between 257 and kExactLimit colours the palette is made from the exact
// colours: a movie of 1,024 colours in 256 tight clusters of four (each
// within one cell of 4 x 4 x 4, weighted 97:1:1:1) gets one entry per
// cluster, at the cluster's weighted mean, closer than cell means would
// place it; and the exact counts are kept as the pixels were added.
TEST(ColourHistogramTest, ExactColoursBuildThePaletteUpToTheLimit) {
    ColourHistogram histogram;
    std::vector<std::uint32_t> heavy;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Cluster corners on a grid 36 apart, at a cell's corner (multiples of 4).
        const std::uint32_t base = (i % 8) * 36 << 16 | ((i / 8) % 8) * 36 << 8 | (i / 64) * 36;
        histogram.addColour(static_cast<std::uint8_t>(base >> 16), static_cast<std::uint8_t>(base >> 8),
                            static_cast<std::uint8_t>(base), 97);
        for (const std::uint32_t step : {0x000001u, 0x000100u, 0x010000u}) {
            const std::uint32_t c = base + step;
            histogram.addColour(static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                static_cast<std::uint8_t>(c), 1);
        }
        heavy.push_back(base);
    }
    ASSERT_TRUE(histogram.exactColoursKnown());
    const std::vector<std::uint32_t> exact = histogram.exactColours();
    ASSERT_EQ(exact.size(), 1024u);
    EXPECT_TRUE(std::is_sorted(exact.begin(), exact.end()));
    EXPECT_EQ(histogram.exactCount(heavy[5]), 97u);
    EXPECT_EQ(histogram.exactCount(heavy[5] + 1), 1u);
    EXPECT_EQ(histogram.exactCount(0x123457), 0u);
    int used = 0;
    const Palette palette = buildMoviePalette(histogram, used);
    EXPECT_EQ(used, 256);
    // The weighted mean lies 0.01 from the heavy colour along each axis: it
    // rounds to the heavy colour itself.
    std::set<std::uint32_t> entries;
    for (int i = 0; i < used; ++i) entries.insert(packed(palette[static_cast<std::size_t>(i)]));
    EXPECT_EQ(entries, std::set<std::uint32_t>(heavy.begin(), heavy.end()));
    int again = 0;
    EXPECT_EQ(buildMoviePalette(histogram, again), palette);
}

// The first pass counts a piece of a row that shows the colours of the frame
// before only once, weighted by the frames that showed it.  Its histogram
// must be the one every frame added whole gives: on still areas, areas that
// change every frame, a piece that changes and comes back, a last piece
// shorter than the others, 32-bit frames (repacked rows), bottom-up rows,
// frames tall enough for the second pass to share their rows between two
// threads, and more colours than the exact ones kept.
struct StillAreaCase {
    const char* name;
    std::int32_t width, height, bitDepth;
    bool topDown;
    std::size_t noisyColours;  // how many colours the changing area draws from
};

class StillAreaTest : public testing::TestWithParam<StillAreaCase> {};

// Twelve frames as the movie stores them.  Left third: still.  Middle: one
// colour that steps back and forth every three frames.  Right: new colours
// every frame.
std::vector<Bytes> stillAreaMovie(const StillAreaCase& shape) {
    const std::size_t width = static_cast<std::size_t>(shape.width), height = static_cast<std::size_t>(shape.height);
    const std::size_t step = static_cast<std::size_t>(shape.bitDepth / 8);
    std::mt19937 random(11);
    std::vector<std::uint32_t> noisy(shape.noisyColours);
    for (std::uint32_t& colour : noisy) colour = random() & 0xFFFFFFu;
    std::vector<Bytes> frames;
    for (int frame = 0; frame < 12; ++frame) {
        Bytes stored(width * height * step, 0);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                std::uint32_t colour = 0x204060u + static_cast<std::uint32_t>(y % 7);
                if (x >= width / 3) colour = (frame / 3) % 2 == 0 ? 0xA0A0A0u : 0x1080F0u;
                if (x >= 2 * width / 3) colour = noisy[random() % noisy.size()];
                std::uint8_t* pixel = stored.data() + ((shape.topDown ? y : height - 1 - y) * width + x) * step;
                pixel[0] = static_cast<std::uint8_t>(colour);
                pixel[1] = static_cast<std::uint8_t>(colour >> 8);
                pixel[2] = static_cast<std::uint8_t>(colour >> 16);
            }
        }
        frames.push_back(std::move(stored));
    }
    return frames;
}

RgbFrame rgbFrameOf(const Bytes& stored, const StillAreaCase& shape) {
    return {stored.data(), stored.size(), shape.width, shape.height, shape.bitDepth, shape.topDown};
}

TEST_P(StillAreaTest, HeldBackPiecesCountAsEveryFrame) {
    const StillAreaCase& shape = GetParam();
    const std::size_t width = static_cast<std::size_t>(shape.width);
    ColourHistogram whole, gathered;
    const std::unique_ptr<ColourGatherer> gatherer = makeColourGatherer(gathered);
    for (const Bytes& stored : stillAreaMovie(shape)) {
        const RgbFrame rgb = rgbFrameOf(stored, shape);
        gatherer->convertRgb(rgb, nullptr, 0);
        std::vector<std::uint8_t> scratch;
        forEachRgbRow(rgb, scratch, [&](const std::uint8_t* bgr, std::size_t) { whole.add(bgr, width); });
    }
    gatherer->finish();
    EXPECT_EQ(whole.exactColoursKnown(), shape.noisyColours < ColourHistogram::kExactLimit);
    expectSameHistogram(gathered, whole);
    int usedWhole = 0, usedGathered = 0;
    const Palette palette = buildMoviePalette(whole, usedWhole);
    EXPECT_EQ(buildMoviePalette(gathered, usedGathered), palette);
    // As the run makes it, the histogram's memory going before the rounds.
    int usedSpent = 0;
    EXPECT_EQ(buildMoviePalette(std::move(gathered), usedSpent), palette);
    EXPECT_EQ(usedSpent, usedWhole);
}

// A frame's count of changed pieces and which of a window of them changed,
// the marks starting and ending inside the words that hold them (100 pieces
// a frame) and on their edges (64).
TEST(PieceChangesTest, CountsAndListsEachFramesChangedPieces) {
    std::mt19937 random(5);
    for (const std::size_t pieces : {std::size_t{100}, std::size_t{64}, std::size_t{1}}) {
        PieceChanges changes;
        std::vector<std::size_t> marked;
        for (std::size_t frame = 0; frame < 9; ++frame) {
            ASSERT_TRUE(changes.startFrame(pieces));
            std::set<std::size_t> chosen;
            const std::size_t wanted = frame == 0 ? pieces : random() % (pieces + 1);
            while (chosen.size() < wanted) chosen.insert(random() % pieces);
            for (const std::size_t piece : chosen) changes.markChanged(piece);
            marked.push_back(chosen.size());
        }
        for (std::size_t frame = 0; frame < marked.size(); ++frame) {
            EXPECT_EQ(changes.changedCount(frame), marked[frame]) << pieces << " pieces, frame " << frame;
            // Windows of every length up to 64 from every piece, across the
            // words the marks are kept in.
            for (std::size_t first = 0; first < pieces; ++first) {
                for (std::size_t count = 1; count <= std::min<std::size_t>(64, pieces - first); ++count) {
                    std::uint64_t want = 0;
                    for (std::size_t i = 0; i < count; ++i) {
                        want |= std::uint64_t{changes.changed(frame, first + i)} << i;
                    }
                    ASSERT_EQ(changes.changedBits(frame, first, count), want)
                        << pieces << " pieces, frame " << frame << ", from " << first << ", " << count;
                }
            }
        }
    }
}

// The second pass converts only the pieces the first pass found changed,
// for as many frames as it kept, and compares frames itself after those:
// every picture must be the one converting every piece gives, each pixel
// its colour's nearest entry (with dithering, the rows the stage that
// compares the frames itself converts).  So must the stages told the
// movie's cells, which convert each frame on two threads: with all the
// movie's cells, and with half of them (the rest measured against every
// entry).
TEST_P(StillAreaTest, SecondPassConvertsThePiecesTheFirstFoundChanged) {
    const StillAreaCase& shape = GetParam();
    const std::size_t width = static_cast<std::size_t>(shape.width), height = static_cast<std::size_t>(shape.height);
    const std::size_t step = static_cast<std::size_t>(shape.bitDepth / 8);
    const std::vector<Bytes> frames = stillAreaMovie(shape);
    ColourHistogram histogram;
    const std::unique_ptr<ColourGatherer> gatherer = makeColourGatherer(histogram);
    for (const Bytes& stored : frames) gatherer->convertRgb(rgbFrameOf(stored, shape), nullptr, 0);
    gatherer->finish();
    const PieceChanges changes = gatherer->takeChanges();
    ASSERT_EQ(changes.frames(), frames.size());
    // The marks of the first five frames only, as when the limit is reached.
    PieceChanges firstFive;
    for (std::size_t frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(firstFive.startFrame(changes.piecesPerFrame()));
        for (std::size_t piece = 0; piece < changes.piecesPerFrame(); ++piece) {
            if (changes.changed(frame, piece)) firstFive.markChanged(piece);
        }
    }
    int used = 0;
    const Palette palette = buildMoviePalette(histogram, used);
    NearestEntry nearest(palette);
    const std::vector<std::uint64_t> cells = histogram.usedCells();
    std::vector<std::uint64_t> halfTheCells = cells;
    for (std::size_t word = 0; word < halfTheCells.size(); ++word) halfTheCells[word] &= 0x5555555555555555u;
    for (const bool dither : {false, true}) {
        const std::unique_ptr<ColourStage> comparing = makeGlobalPaletteStage(palette, dither);
        std::vector<std::unique_ptr<ColourStage>> stages;
        stages.push_back(makeGlobalPaletteStage(palette, dither, changes));
        stages.push_back(makeGlobalPaletteStage(palette, dither, firstFive));
        stages.push_back(makeGlobalPaletteStage(palette, dither, changes, cells));
        stages.push_back(makeGlobalPaletteStage(palette, dither, firstFive, cells));
        stages.push_back(makeGlobalPaletteStage(palette, dither, changes, halfTheCells));
        // Two pictures each: frame 7 goes into the second (nothing may be
        // taken from the picture then).  The frames are followed by frame 0
        // once more, as the ring frame.
        std::array<Bytes, 2> expected{Bytes(width * height, 0), Bytes(width * height, 0)};
        std::vector<std::array<Bytes, 2>> pictures(stages.size(), expected);
        for (std::size_t f = 0; f <= frames.size(); ++f) {
            const Bytes& stored = frames[f % frames.size()];
            const RgbFrame rgb = rgbFrameOf(stored, shape);
            const std::size_t into = f == 7 ? 1 : 0;
            comparing->convertRgb(rgb, expected[into].data(), expected[into].size());
            for (std::size_t s = 0; s < stages.size(); ++s) {
                Bytes& picture = pictures[s][into];
                stages[s]->convertRgb(rgb, picture.data(), picture.size());
                ASSERT_EQ(picture, expected[into]) << "stage " << s << ", frame " << f << (dither ? " dithered" : "");
            }
            if (dither) continue;
            for (std::size_t y = 0; y < height; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    const std::uint8_t* pixel = stored.data() + ((shape.topDown ? y : height - 1 - y) * width + x) * step;
                    ASSERT_EQ(expected[into][y * width + x], nearest.entryOf(pixel[2], pixel[1], pixel[0]))
                        << "frame " << f << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Dithering onto 3-3-2 redoes only the pieces whose colours changed since
// the frame before; the pictures are those of dithering every row, also
// when the picture handed over is another buffer (nothing may be taken from
// it then).
TEST_P(StillAreaTest, DitheredFixedPaletteRedoesOnlyChangedPiecesAndGivesEveryRow) {
    const StillAreaCase& shape = GetParam();
    const std::size_t width = static_cast<std::size_t>(shape.width), height = static_cast<std::size_t>(shape.height);
    const std::size_t step = static_cast<std::size_t>(shape.bitDepth / 8);
    const std::vector<Bytes> frames = stillAreaMovie(shape);
    const std::unique_ptr<ColourStage> stage = makeFixedPaletteStage(true);
    Bytes first(width * height, 0x55), second(width * height, 0x55);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        Bytes expected(width * height, 0);
        Bytes row(width * 3);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* stored = frames[f].data() + (shape.topDown ? y : height - 1 - y) * width * step;
            for (std::size_t x = 0; x < width; ++x) std::copy_n(stored + x * step, 3, row.data() + 3 * x);
            ditherRow332(row.data(), expected.data() + y * width, width, 0, y);
        }
        // Frames 0-6 into one buffer, 7 into the other, then the first again.
        Bytes& picture = f == 7 ? second : first;
        stage->convertRgb(rgbFrameOf(frames[f], shape), picture.data(), picture.size());
        ASSERT_EQ(picture, expected) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StillAreaTest,
    testing::Values(StillAreaCase{"width96", 96, 10, 24, false, 40}, StillAreaCase{"width100", 100, 9, 24, true, 40},
                    StillAreaCase{"narrow", 7, 5, 24, false, 3}, StillAreaCase{"rgb32", 70, 8, 32, false, 500},
                    StillAreaCase{"rgb32TopDownTall", 70, 40, 32, true, 500},
                    StillAreaCase{"manyColours", 300, 300, 24, false, 2 * ColourHistogram::kExactLimit}),
    [](const testing::TestParamInfo<StillAreaCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reelpack
