// The fixed 3-3-2 palette and the 24-bit conversion into the 8-bit picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "colour/colourstage.h"
#include "codecs/decoders.h"
#include "codecs/framedecoder.h"
#include "codecs/msvc.h"
#include "colour/palette.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The conversion as a plain walk: step = bitDepth >> 3, output row y taken
// from stored row height - 1 - y (or y for a top-down frame), blue, green,
// red at pos, pos + 1, pos + 2.  The caller makes sure every read is inside.
Bytes literalConvert(const Bytes& rgbFrame, std::int32_t width, std::int32_t height,
                     std::int32_t bitDepth, bool topDown) {
    const std::int64_t step = bitDepth >> 3;
    Bytes indexFrame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::size_t out = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int64_t storedRow = topDown ? y : height - 1 - y;
        std::int64_t pos = width * step * storedRow;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t blue = rgbFrame.at(static_cast<std::size_t>(pos));
            const std::uint8_t green = rgbFrame.at(static_cast<std::size_t>(pos + 1));
            const std::uint8_t red = rgbFrame.at(static_cast<std::size_t>(pos + 2));
            indexFrame[out] = static_cast<std::uint8_t>((red & 0xE0) | ((green >> 5) << 2) | (blue >> 6));
            pos += step;
            ++out;
        }
    }
    return indexFrame;
}

// Bytes the walk needs: up to the red byte of the last pixel of the last stored row.
std::size_t frameExtent(std::int32_t width, std::int32_t height, std::int32_t step) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) - 1) *
               static_cast<std::size_t>(step) + 3;
}

Bytes randomBytes(std::mt19937& random, std::size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Runs convertDib24 on heap copies sized exactly, so the sanitizer build
// catches a read or write one byte past either buffer.
Bytes convert(const Bytes& rgbFrame, std::size_t indexLength, std::uint8_t fill, std::int32_t width,
              std::int32_t height, std::int32_t bitDepth, bool topDown = false) {
    auto rgb = std::make_unique<std::uint8_t[]>(rgbFrame.size());
    std::copy(rgbFrame.begin(), rgbFrame.end(), rgb.get());
    auto index = std::make_unique<std::uint8_t[]>(indexLength);
    std::fill_n(index.get(), indexLength, fill);
    convertDib24(rgb.get(), rgbFrame.size(), index.get(), indexLength, width, height, bitDepth, topDown);
    return Bytes(index.get(), index.get() + indexLength);
}

TEST(FixedPalette, NamedEntries) {
    Palette palette;
    makePalette332(palette);
    const struct {
        int index;
        Myrgb colour;
    } cases[] = {
        {0, {0, 0, 0}},     {1, {0, 0, 85}},      {2, {0, 0, 170}},     {3, {0, 0, 255}},
        {4, {0, 36, 0}},    {28, {0, 252, 0}},    {32, {36, 0, 0}},     {224, {252, 0, 0}},
        {254, {252, 252, 170}}, {255, {252, 252, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(palette[c.index], c.colour) << "entry " << c.index;
    }
}

// Every entry shows its own 3-3-2 levels, and truncating an entry's colour
// gives the entry back: the levels 36 * r and 85 * b keep their level in the
// top bits, so a picture of palette colours survives the round trip.
TEST(FixedPalette, EveryEntryShowsItsLevelsAndConvertsBackToItself) {
    Palette palette;
    makePalette332(palette);
    for (int value = 0; value < 256; ++value) {
        const Myrgb& entry = palette[value];
        EXPECT_EQ(entry.red, (value >> 5) * 36) << value;
        EXPECT_EQ(entry.green, ((value >> 2) & 7) * 36) << value;
        EXPECT_EQ(entry.blue, (value & 3) * 85) << value;
        EXPECT_EQ(rgbTo332(entry.red, entry.green, entry.blue), value);
    }
}

// Stored bytes blue, green, red of one pixel and the value they truncate to.
TEST(Convert24, SinglePixels) {
    const struct {
        Bytes stored;
        std::uint8_t value;
    } cases[] = {
        {{0xC0, 0x00, 0x00}, 0x03}, {{0x00, 0xE0, 0x00}, 0x1C}, {{0x00, 0x00, 0xE0}, 0xE0},
        {{0xFF, 0xFF, 0xFF}, 0xFF}, {{0x12, 0x34, 0x56}, 0x44}, {{0x40, 0x20, 0x20}, 0x25},
        {{0x3F, 0x1F, 0x1F}, 0x00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgbTo332(c.stored[2], c.stored[1], c.stored[0]), c.value);
        EXPECT_EQ(convert(c.stored, 1, 0x5A, 1, 1, 24), Bytes{c.value});
    }
}

// The last stored row becomes the top row; a top-down frame keeps its order.
TEST(Convert24, FourByTwoFrameFlipsRows) {
    const Bytes rgbFrame = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x3F, 0x1F, 0x1F, 0x40, 0x20, 0x20,
                            0xC0, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0xE0, 0x12, 0x34, 0x56};
    EXPECT_EQ(convert(rgbFrame, 8, 0x5A, 4, 2, 24),
              (Bytes{0x03, 0x1C, 0xE0, 0x44, 0x00, 0xFF, 0x00, 0x25}));
    EXPECT_EQ(convert(rgbFrame, 8, 0x5A, 4, 2, 24, true),
              (Bytes{0x00, 0xFF, 0x00, 0x25, 0x03, 0x1C, 0xE0, 0x44}));
}

// A width or height of 0 (or below) converts nothing; the buffers are empty
// allocations, so any access is a sanitizer error, and an output with room
// keeps its bytes.
TEST(Convert24, EmptyPictureReadsAndWritesNothing) {
    const struct {
        std::int32_t width, height;
    } cases[] = {{0, 0}, {0, 5}, {5, 0}, {-4, 3}, {4, -3}};
    for (const auto& c : cases) {
        auto rgb = std::make_unique<std::uint8_t[]>(0);
        auto index = std::make_unique<std::uint8_t[]>(0);
        convertDib24(rgb.get(), 0, index.get(), 0, c.width, c.height, 24);
        convertDib24(rgb.get(), 0, index.get(), 0, c.width, c.height, 24, true);
        // Given room, it still writes nothing there.
        EXPECT_EQ(convert({}, 8, 0x5A, c.width, c.height, 24), Bytes(8, 0x5A)) << c.width << " x " << c.height;
        EXPECT_EQ(convert({}, 8, 0x5A, c.width, c.height, 24, true), Bytes(8, 0x5A)) << c.width << " x " << c.height;
    }
}

// Random frames of many shapes, both row orders: the row loop (with its
// four-pixel and wider blocks and its tail) must agree with the plain walk
// byte for byte.  Widths run past 64 so every block size and every tail
// length is met.
TEST(Convert24, MatchesPlainWalkOnRandomFrames) {
    std::mt19937 random(0x332);
    for (int trial = 0; trial < 600; ++trial) {
        const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 200);
        const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 12);
        const bool topDown = trial % 2 == 1;
        const Bytes rgbFrame = randomBytes(random, frameExtent(width, height, 3));
        ASSERT_EQ(convert(rgbFrame, static_cast<std::size_t>(width) * height, 0x5A, width, height, 24, topDown),
                  literalConvert(rgbFrame, width, height, 24, topDown))
            << width << " x " << height << (topDown ? " top-down" : "");
    }
}

// 32-bit pixels (blue, green, red, unused) take their own sixteen-wide path.
TEST(Convert24, ThirtyTwoBitsMatchPlainWalkOnRandomFrames) {
    std::mt19937 random(0x3232);
    for (int trial = 0; trial < 300; ++trial) {
        const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 100);
        const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 6);
        const bool topDown = trial % 2 == 1;
        const Bytes rgbFrame = randomBytes(random, static_cast<std::size_t>(width) * height * 4);
        ASSERT_EQ(convert(rgbFrame, static_cast<std::size_t>(width) * height, 0x5A, width, height, 32, topDown),
                  literalConvert(rgbFrame, width, height, 32, topDown))
            << width << " x " << height << (topDown ? " top-down" : "");
    }
}

// 16-bit uncompressed frames: every X1R5G5B5 word becomes rgb555To332 of
// it, rows padded to 4 bytes and stored bottom row first unless top-down.
TEST(Convert16, MatchesVideo1ColoursOnRandomFrames) {
    std::mt19937 random(0x1616);
    for (int trial = 0; trial < 200; ++trial) {
        reelpack::MovieForm form;
        form.handler = reelpack::FourCC::of("DIB ");
        form.width = 4 * (1 + static_cast<std::int32_t>(random() % 20));
        form.height = 1 + static_cast<std::int32_t>(random() % 5);
        form.topDown = trial % 2 == 1;
        form.bitDepth = 16;
        form.pixelCount = static_cast<std::size_t>(form.width) * form.height;
        const auto decoder = reelpack::makeFrameDecoder(form);
        const std::size_t stride = static_cast<std::size_t>(form.width) * 2;
        const Bytes data = randomBytes(random, stride * form.height);
        ASSERT_EQ(decoder->bytesToRead(static_cast<std::uint32_t>(data.size()), 0), data.size());
        Bytes picture(form.pixelCount, 0);
        auto colour = reelpack::makeFixedPaletteStage();
        decoder->decode(data.data(), data.size(), *colour, picture.data(), picture.size());
        for (std::int32_t y = 0; y < form.height; ++y) {
            const std::size_t storedRow = form.topDown ? y : form.height - 1 - y;
            for (std::int32_t x = 0; x < form.width; ++x) {
                const std::uint8_t* word = data.data() + storedRow * stride + 2 * x;
                ASSERT_EQ(picture[static_cast<std::size_t>(y) * form.width + x],
                          reelpack::rgb555To332(static_cast<std::uint16_t>(word[0] | word[1] << 8)))
                    << form.width << " x " << form.height << " at " << x << ", " << y;
            }
        }
    }
}

// Bit depths other than 24 move the walk by bitDepth >> 3 bytes a pixel.
// A frame holding exactly the bytes the walk reads is converted as the plain
// walk does it (the buffer ends at the last byte read, so the sanitizer build
// sees any read past it); one byte fewer, a negative step, or a picture
// bigger than indexFrame leaves indexFrame untouched.
TEST(Convert24, OddBitDepthsStayInsideTheFrame) {
    const std::int32_t depths[] = {0, 1, 7, 8, 15, 16, 23, 25, 31, 32, 33, 40, 48, 64, 255, 32767};
    std::mt19937 random(0xB17);
    for (const std::int32_t depth : depths) {
        for (const bool topDown : {false, true}) {
            const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 40);
            const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 6);
            const std::size_t pixels = static_cast<std::size_t>(width) * height;
            const std::size_t extent = frameExtent(width, height, depth >> 3);
            const Bytes rgbFrame = randomBytes(random, extent);
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", " << width << " x " << height);

            EXPECT_EQ(convert(rgbFrame, pixels, 0x5A, width, height, depth, topDown),
                      literalConvert(rgbFrame, width, height, depth, topDown));
            const Bytes shortFrame(rgbFrame.begin(), rgbFrame.end() - 1);
            EXPECT_EQ(convert(shortFrame, pixels, 0x5A, width, height, depth, topDown), Bytes(pixels, 0x5A));
            EXPECT_EQ(convert(rgbFrame, pixels - 1, 0x5A, width, height, depth, topDown),
                      Bytes(pixels - 1, 0x5A));
        }
    }
}

TEST(Convert24, NegativeOrHugeStepsReadNothingOutside) {
    const std::int32_t depths[] = {-1, -8, -24, INT32_MIN, INT32_MAX};
    const Bytes rgbFrame(4 * 3 * 3, 0x77);
    for (const std::int32_t depth : depths) {
        EXPECT_EQ(convert(rgbFrame, 12, 0x5A, 4, 3, depth), Bytes(12, 0x5A)) << depth;
        EXPECT_EQ(convert(rgbFrame, 12, 0x5A, 4, 3, depth, true), Bytes(12, 0x5A)) << depth;
    }
    // A single pixel reads three bytes whatever the step.
    EXPECT_EQ(convert(Bytes{0x00, 0x00, 0xE0}, 1, 0x5A, 1, 1, INT32_MAX), Bytes{0xE0});
}

// Frames that do not hold width * height * 3 bytes: a short one is left
// unconverted, a longer one is converted from its start.
TEST(Convert24, FrameLengthAroundTheExactSize) {
    std::mt19937 random(7);
    const std::int32_t width = 36, height = 5;
    const std::size_t exact = static_cast<std::size_t>(width) * height * 3;
    const Bytes full = randomBytes(random, exact + 5);
    const Bytes expected = literalConvert(full, width, height, 24, false);
    for (const std::size_t length : {std::size_t{0}, std::size_t{3}, exact - 3, exact - 1}) {
        const Bytes frame(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(convert(frame, width * height, 0x5A, width, height, 24), Bytes(width * height, 0x5A)) << length;
    }
    for (const std::size_t length : {exact, exact + 5}) {
        const Bytes frame(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(convert(frame, width * height, 0x5A, width, height, 24), expected) << length;
    }
}

}  // namespace
}  // namespace reelpack
