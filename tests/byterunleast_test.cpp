// The least BYTE_RUN length of lines and pictures, counted whole and kept
// from picture to picture, against the count of a line's runs.
#include "flc/byterunleast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flc/flidelta.h"

namespace {

using reelpack::LeastLineLengths;
using Bytes = std::vector<std::uint8_t>;

// The count byte and, for each run of equal pixels, 2 bytes (1 for a run
// of one pixel), from the runs themselves.
std::int64_t leastFromRuns(const std::uint8_t* line, std::int32_t width) {
    std::int64_t least = 1;
    for (std::int32_t start = 0; start < width;) {
        std::int32_t end = start + 1;
        while (end < width && line[end] == line[start]) ++end;
        least += end - start == 1 ? 1 : 2;
        start = end;
    }
    return least;
}

// A line of runs 1 to 40 pixels long of a few colours, with stretches of
// noise: lines of only runs, of only single pixels, and of both.
Bytes randomLine(std::mt19937& random, std::int32_t width) {
    Bytes line;
    const int kind = static_cast<int>(random() % 3);
    while (static_cast<std::int32_t>(line.size()) < width) {
        const bool noise = kind == 0 || (kind == 2 && random() % 2 == 0);
        const std::size_t length = noise ? 1 : random() % 40 + 1;
        line.insert(line.end(), length, static_cast<std::uint8_t>(random() % (noise ? 256 : 3)));
    }
    line.resize(static_cast<std::size_t>(width));
    return line;
}

std::int64_t pictureFromRuns(const Bytes& picture, std::int32_t width, std::int32_t from, std::int32_t to) {
    std::int64_t least = 0;
    for (std::int32_t y = from; y < to; ++y) least += leastFromRuns(picture.data() + y * width, width);
    return least;
}

// Every width around the 16 pixels compared at once and the 128 of a
// stretch, and random ones.
TEST(LeastByteRunLength, IsTheCountOfTheLinesRuns) {
    std::mt19937 random(3);
    std::vector<std::int32_t> widths = {1, 2, 3, 15, 16, 17, 18, 19, 31, 32, 33, 34, 127, 128, 129, 130, 255, 256, 257, 4097};
    for (int i = 0; i < 300; ++i) widths.push_back(static_cast<std::int32_t>(random() % 700 + 1));
    for (const std::int32_t width : widths) {
        for (int round = 0; round < 4; ++round) {
            const Bytes line = randomLine(random, width);
            ASSERT_EQ(reelpack::leastLineLength(line.data(), width), leastFromRuns(line.data(), width))
                << width << " round " << round;
        }
    }
    Bytes picture;
    for (int y = 0; y < 5; ++y) {
        const Bytes line = randomLine(random, 100);
        picture.insert(picture.end(), line.begin(), line.end());
    }
    EXPECT_EQ(reelpack::leastByteRunLength(picture.data(), 100, 5), pictureFromRuns(picture, 100, 0, 5));
}

// Changes that reach a stretch from its neighbours' edges: each pixel's
// part of the length depends on the pixels either side of it.
void changePicture(std::mt19937& random, Bytes& picture, std::int32_t width, std::int32_t height) {
    const auto put = [&](std::int32_t x, std::int32_t y) {
        if (x < 0 || x >= width) return;
        picture[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(random() % 3);
    };
    for (std::int32_t y = 0; y < height; ++y) {
        switch (random() % 5) {
            case 0:
                break;  // the line as it was
            case 1:
                for (int i = 0; i < 3; ++i) put(static_cast<std::int32_t>(random() % width), y);
                break;
            case 2: {
                // A pixel either side of a stretch's edge, or the last pixel.
                const std::int32_t edge = static_cast<std::int32_t>(random() % (width / 128 + 1)) * 128;
                put(random() % 4 == 0 ? width - 1 : edge + static_cast<std::int32_t>(random() % 6) - 3, y);
                break;
            }
            case 3: {
                const std::int32_t start = static_cast<std::int32_t>(random() % width);
                const std::int32_t length = static_cast<std::int32_t>(random() % 300);
                const auto colour = static_cast<std::uint8_t>(random() % 3);
                for (std::int32_t x = start; x < std::min(width, start + length); ++x) {
                    picture[static_cast<std::size_t>(y * width + x)] = colour;
                }
                break;
            }
            default: {
                const Bytes line = randomLine(random, width);
                std::copy(line.begin(), line.end(), picture.begin() + y * width);
            }
        }
    }
}

// A movie's pictures one after another, each line's changed stretches told
// by the line-delta encoder as the "-delta" frame encoder tells them, and
// counted in two ranges of lines: the kept lengths are those of the lines
// counted whole, for widths of whole stretches and not, odd widths (whose
// last pixel the delta names apart) among them one whose last pixel lies
// at a stretch's edge (383), and lines of more stretches than a mask holds.
TEST(LeastLineLengths, CountAgainWhatChangedAndGiveTheCountOfTheWholeLines) {
    std::mt19937 random(29);
    for (const std::int32_t width : {1, 2, 129, 256, 383, 640, 641, 8321}) {
        SCOPED_TRACE(width);
        const std::int32_t height = 9;
        Bytes previous(static_cast<std::size_t>(width * height));
        for (std::int32_t y = 0; y < height; ++y) {
            const Bytes line = randomLine(random, width);
            std::copy(line.begin(), line.end(), previous.begin() + y * width);
        }
        LeastLineLengths lengths;
        lengths.prepare(width, height);
        reelpack::DeltaFlcEncoder delta;
        Bytes body(static_cast<std::size_t>(8 * width * height + 64));
        for (int picture = 0; picture < 40; ++picture) {
            SCOPED_TRACE("picture " + std::to_string(picture));
            Bytes current = previous;
            changePicture(random, current, width, height);
            ASSERT_GE(delta.encode(previous.data(), current.data(), width, height, body.data(), body.size()), 0);
            if (picture == 20) lengths.forget();
            const auto split = static_cast<std::int32_t>(random() % (height + 1));
            const std::uint64_t* changed = delta.changedStretches();
            ASSERT_EQ(lengths.linesLength(current.data(), 0, split, changed), pictureFromRuns(current, width, 0, split));
            ASSERT_EQ(lengths.linesLength(current.data(), split, height, changed),
                      pictureFromRuns(current, width, split, height));
            previous = current;
        }
    }
}

// Which stretches of a line the delta encoder says changed: exactly those
// with a changed pixel from 2 before the stretch to 2 after it (each pixel
// of a stretch depends on those either side), for every stretch of the
// line; every bit for a changed line too wide for the mask; none for a
// line unchanged.
TEST(LeastLineLengths, DeltaNamesTheStretchesThatAChangeReaches) {
    std::mt19937 random(41);
    for (const std::int32_t width : {1, 2, 3, 128, 129, 130, 383, 384, 385, 640, 8191, 8192, 8193}) {
        SCOPED_TRACE(width);
        const std::int32_t height = 6;
        Bytes previous(static_cast<std::size_t>(width * height), 7);
        Bytes current = previous;
        changePicture(random, current, width, height);
        reelpack::DeltaFlcEncoder delta;
        Bytes body(static_cast<std::size_t>(8 * width * height + 64));
        ASSERT_GE(delta.encode(previous.data(), current.data(), width, height, body.data(), body.size()), 0);
        const std::int32_t stretches = (width + 127) / 128;
        for (std::int32_t y = 0; y < height; ++y) {
            const auto changedAt = [&](std::int32_t x) {
                return x >= 0 && x < width && previous[static_cast<std::size_t>(y * width + x)] !=
                                                   current[static_cast<std::size_t>(y * width + x)];
            };
            bool lineChanged = false;
            for (std::int32_t x = 0; x < width; ++x) lineChanged = lineChanged || changedAt(x);
            const std::uint64_t told = delta.changedStretches()[y];
            if (!lineChanged) {
                EXPECT_EQ(told, 0u) << "line " << y;
                continue;
            }
            if (width / 2 / 64 + 1 > 64) {
                EXPECT_EQ(told, ~std::uint64_t{0}) << "line " << y;
                continue;
            }
            for (std::int32_t k = 0; k < stretches; ++k) {
                bool reached = false;
                for (std::int32_t x = 128 * k - 2; x < 128 * k + 130; ++x) reached = reached || changedAt(x);
                EXPECT_EQ((told >> k & 1) != 0, reached) << "line " << y << " stretch " << k;
            }
        }
    }
}

}  // namespace
