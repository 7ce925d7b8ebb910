// Numbering a frame's colours: every pixel gets the place of its colour in
// the list of colours in the order they first appear, held against a plain
// count written out below.  Runs of one colour are numbered a chunk of 16
// pixels at a time, so the frames here are runs whose ends fall on every
// place of a chunk, next to colours that differ from them in one byte.
#include "colour/colournumbering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PlainNumbers {
    std::vector<std::uint32_t> colours;  // in order of first appearance
    std::vector<std::uint16_t> numbers;
};

PlainNumbers plainNumbers(const Bytes& rgb, std::size_t step, std::size_t firstPixel, std::size_t endPixel) {
    PlainNumbers plain;
    for (std::size_t i = firstPixel; i < endPixel; ++i) {
        const std::uint8_t* pixel = &rgb[i * step];
        const std::uint32_t colour = std::uint32_t(pixel[2]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[0];
        auto place = std::find(plain.colours.begin(), plain.colours.end(), colour);
        if (place == plain.colours.end()) place = plain.colours.insert(place, colour);
        plain.numbers.push_back(std::uint16_t(place - plain.colours.begin()));
    }
    return plain;
}

// Runs of random lengths, mostly near multiples of 16, each of a colour
// that differs from the run before in one byte (blue, green or red) by
// one; the colours come back now and then.  With `step` 4, the fourth byte
// (which is not part of the colour) changes within some runs.
Bytes frameOfRuns(std::mt19937& random, std::size_t pixelCount, std::size_t step) {
    const std::vector<std::size_t> lengths = {1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 20, 31, 32, 33, 34, 35, 47,
                                              48, 49, 50, 51, 64, 65, 100, 160};
    Bytes rgb(pixelCount * step);
    std::uint8_t colour[3] = {10, 20, 30};
    std::size_t pixel = 0;
    while (pixel < pixelCount) {
        const std::size_t length = lengths[random() % lengths.size()];
        const bool fourthChanges = random() % 3 == 0;
        for (std::size_t k = 0; k < length && pixel < pixelCount; ++k, ++pixel) {
            std::copy(colour, colour + 3, &rgb[pixel * step]);
            if (step == 4) rgb[pixel * step + 3] = fourthChanges ? std::uint8_t(random()) : 0xEE;
        }
        colour[random() % 3] ^= 1;
        if (random() % 8 == 0) colour[0] = colour[1] = colour[2] = 7;
    }
    return rgb;
}

TEST(ColourNumbering, RunsOfOneColourNumberedLikeThePlainCount) {
    std::mt19937 random(16);
    ColourNumbering numbering;  // one for every frame, as in a run
    for (const std::size_t step : {3u, 4u, 5u}) {
        for (int frame = 0; frame < 40; ++frame) {
            const std::size_t pixelCount = 200 + random() % 1500;
            const Bytes rgb = frameOfRuns(random, pixelCount, step);
            // The whole frame, and stretches that start and end anywhere
            // (the last pixel of a stretch is read as three bytes only when
            // it ends the frame).
            std::size_t firstPixel = 0, endPixel = pixelCount;
            if (frame % 2 == 1) {
                firstPixel = random() % pixelCount;
                endPixel = firstPixel + 1 + random() % (pixelCount - firstPixel);
            }
            SCOPED_TRACE(::testing::Message() << "step " << step << ", frame " << frame << ", pixels "
                                              << firstPixel << " to " << endPixel);
            // The frame ends at its last pixel's third byte.
            const Bytes frameBytes(rgb.begin(), rgb.end() - std::ptrdiff_t(step - 3));
            std::vector<std::uint16_t> numbers(endPixel - firstPixel, 0xABCD);
            ASSERT_TRUE(
                numbering.number(frameBytes.data(), frameBytes.size(), step, firstPixel, endPixel, numbers.data()));
            const PlainNumbers plain = plainNumbers(rgb, step, firstPixel, endPixel);
            ASSERT_EQ(numbering.colours(), plain.colours);
            ASSERT_EQ(numbers, plain.numbers);
            for (std::size_t number = 0; number < plain.colours.size(); ++number) {
                ASSERT_EQ(numbering.find(plain.colours[number]), std::int32_t(number));
            }
        }
    }
}

// A numbering kept for a run marks its slots with the frame's tag instead
// of clearing them: a colour listed by an earlier frame (many frames back,
// past the 255 tags) is not this frame's.  Small frames drawn from one pool
// of colours, then frames of many distinct colours, which grow the table
// past the size where it is kept half full rather than a quarter, up to the
// most colours 16 bits number, and one more.
TEST(ColourNumbering, ColoursOfEarlierFramesAreNotThisFramesPastTheTagsAndAsTheTableGrows) {
    std::mt19937 random(29);
    ColourNumbering numbering;
    std::vector<std::uint32_t> pool(100);
    for (std::uint32_t& colour : pool) colour = random() & 0xFFFFFF;
    for (int frame = 0; frame < 600; ++frame) {
        Bytes rgb;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t colour = pool[random() % 20 + std::size_t(frame % 5) * 16];
            rgb.insert(rgb.end(), {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
        }
        std::vector<std::uint16_t> numbers(64);
        ASSERT_TRUE(numbering.number(rgb.data(), rgb.size(), 3, 0, 64, numbers.data()));
        const PlainNumbers plain = plainNumbers(rgb, 3, 0, 64);
        ASSERT_EQ(numbering.colours(), plain.colours) << "frame " << frame;
        ASSERT_EQ(numbers, plain.numbers) << "frame " << frame;
        for (const std::uint32_t colour : pool) {
            const auto place = std::find(plain.colours.begin(), plain.colours.end(), colour);
            const std::int32_t expected =
                place == plain.colours.end() ? -1 : std::int32_t(place - plain.colours.begin());
            ASSERT_EQ(numbering.find(colour), expected) << "frame " << frame;
        }
    }
    for (const std::size_t count : {20000u, 40000u, 65535u, 65536u}) {
        SCOPED_TRACE(::testing::Message() << count << " colours");
        // Distinct colours, each once, in a scattered order.
        Bytes rgb;
        std::vector<std::uint32_t> colours;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t colour = std::uint32_t(i * 2654435761u) & 0xFFFFFF;
            colours.push_back(colour);
            rgb.insert(rgb.end(), {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
        }
        std::vector<std::uint16_t> numbers(count);
        const bool numbered = numbering.number(rgb.data(), rgb.size(), 3, 0, count, numbers.data());
        ASSERT_EQ(numbered, count <= ColourNumbering::kMostColours);
        if (!numbered) continue;
        ASSERT_EQ(numbering.colours(), colours);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(numbers[i], i);
        for (std::size_t i = 0; i < count; i += 97) ASSERT_EQ(numbering.find(colours[i]), std::int32_t(i));
        if (std::find(colours.begin(), colours.end(), pool[0]) == colours.end()) {
            ASSERT_EQ(numbering.find(pool[0]), -1);
        }
    }
}

}  // namespace
}  // namespace reelpack
