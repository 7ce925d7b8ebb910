// "-best -dither"'s stage on its own: every frame is its own palette (as
// buildBestPalette makes it for the frame alone) with every row dithered
// onto it as a fresh search dithers it, whichever of the stage's two threads
// dithered the row and whatever its search kept from the frames before.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "colour/bestcolour.h"
#include "colour/colourstage.h"
#include "colour/dither.h"
#include "colour/mixsearch.h"

namespace {

using namespace reelpack;

// Bottom-up 24-bit frames, more rows than one band of each thread: smooth
// gradients (where the patterns are drawn) that move from frame to frame, so
// that each palette differs, with a noisy patch of many colours in some.
std::vector<std::uint8_t> frameOf(int number, std::int32_t width, std::int32_t height) {
    std::mt19937 random(static_cast<unsigned>(number));
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = bgr.data() + 3 * (static_cast<std::size_t>(y) * width + x);
            pixel[0] = static_cast<std::uint8_t>(x * 2 + number * 9);
            pixel[1] = static_cast<std::uint8_t>(y * 3 + number * 5);
            pixel[2] = static_cast<std::uint8_t>((x + y) / 2 + number * 17);
            if (number % 2 == 1 && x < width / 3 && y < height / 2) {
                for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(random());
            }
        }
    }
    return bgr;
}

TEST(BestDitherStage, EveryFrameIsItsOwnPaletteDitheredRowByRow) {
    constexpr std::int32_t kWidth = 97, kHeight = 75;
    const std::unique_ptr<ColourStage> stage = makeBestColourStage(true);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
    for (int number = 0; number < 6; ++number) {
        const std::vector<std::uint8_t> bgr = frameOf(number, kWidth, kHeight);
        RgbFrame frame;
        frame.pixels = bgr.data();
        frame.length = bgr.size();
        frame.width = kWidth;
        frame.height = kHeight;
        frame.stride = 3 * static_cast<std::size_t>(kWidth);
        stage->convertRgb(frame, picture.data(), picture.size());

        BestColour alone;
        buildBestPalette(alone, bgr.data(), bgr.size(), kWidth, kHeight, 24);
        ASSERT_EQ(stage->palette(), alone.palette) << "frame " << number;
        MixSearch fresh(alone.palette);
        std::vector<std::uint8_t> expected(picture.size());
        for (std::int32_t y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = bgr.data() + 3 * static_cast<std::size_t>(kHeight - 1 - y) * kWidth;
            ditherRow(fresh, row, expected.data() + static_cast<std::size_t>(y) * kWidth, kWidth, 0,
                      static_cast<std::size_t>(y));
        }
        ASSERT_EQ(picture, expected) << "frame " << number;
    }
}

}  // namespace
