// The held palette's stage on its own: a frame converted after others into
// the same picture (where only the pieces that changed are converted, with
// dither their neighbours too) is the frame converted alone; and every
// pixel takes a usable entry, transparent pixels the transparent one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "colour/heldpalettestage.h"

namespace {

using reelpack::HeldPalette;
using reelpack::RgbFrame;

constexpr std::int32_t kWidth = 203, kHeight = 37;  // pieces of 32 and a part one

HeldPalette heldPalette(bool transparent, bool key) {
    HeldPalette held;
    std::mt19937 random(5);
    for (std::size_t i = 0; i < 256; ++i) {
        held.colours[i] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                           static_cast<std::uint8_t>(random())};
    }
    held.usable.set();
    for (std::size_t i = 0; i < 16; ++i) held.usable.reset(i);
    if (transparent) {
        held.transparentIndex = 200;
        held.usable.reset(200);
    }
    held.keyGiven = key;
    held.keyColour = 0x00FF00;
    return held;
}

// Frames of smooth rows (where dithering draws its patterns) with noise and
// key-coloured runs, each changing a few pieces of the one before, some by
// a single pixel at a piece's edge; alpha below 128 here and there.
std::vector<std::vector<std::uint8_t>> framesOf(std::size_t pixelBytes) {
    std::mt19937 random(11);
    std::vector<std::uint8_t> frame(pixelBytes * kWidth * kHeight);
    for (std::size_t p = 0; p < static_cast<std::size_t>(kWidth * kHeight); ++p) {
        const std::size_t x = p % kWidth;
        std::uint8_t* pixel = frame.data() + pixelBytes * p;
        pixel[0] = static_cast<std::uint8_t>(x);
        pixel[1] = static_cast<std::uint8_t>(x / 2 + p / kWidth);
        pixel[2] = static_cast<std::uint8_t>(100 + (x % 7));
        if (pixelBytes == 4) pixel[3] = 255;
    }
    std::vector<std::vector<std::uint8_t>> frames{frame};
    for (int f = 0; f < 12; ++f) {
        for (int change = 0; change < 6; ++change) {
            const std::size_t y = random() % kHeight, x = random() % kWidth, run = 1 + random() % 40;
            const int kind = static_cast<int>(random() % 4);
            for (std::size_t i = x; i < std::min<std::size_t>(x + run, kWidth); ++i) {
                std::uint8_t* pixel = frame.data() + pixelBytes * (y * kWidth + i);
                if (kind == 0) {
                    pixel[0] = 0x00, pixel[1] = 0xFF, pixel[2] = 0x00;  // the key colour
                } else if (kind == 1 && pixelBytes == 4) {
                    pixel[3] = static_cast<std::uint8_t>(random() % 2 ? 127 : 128);
                } else {
                    pixel[0] = static_cast<std::uint8_t>(pixel[0] + 1 + kind);
                }
            }
        }
        // A pixel right at a piece's edge.
        std::uint8_t* edge = frame.data() + pixelBytes * ((random() % kHeight) * kWidth + 64);
        edge[1] = static_cast<std::uint8_t>(edge[1] + 3);
        frames.push_back(frame);
    }
    return frames;
}

RgbFrame rgbFrame(const std::vector<std::uint8_t>& pixels, std::int32_t bitDepth) {
    RgbFrame frame;
    frame.pixels = pixels.data();
    frame.length = pixels.size();
    frame.width = kWidth;
    frame.height = kHeight;
    frame.bitDepth = bitDepth;
    frame.topDown = true;  // rows as the picture holds them
    return frame;
}

struct StageCase {
    const char* name;
    bool dither, transparent, key;
    std::int32_t bitDepth;
};

class HeldStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(HeldStage, LaterFramesAreThoseConvertedAlone) {
    const StageCase& c = GetParam();
    const HeldPalette held = heldPalette(c.transparent, c.key);
    const auto frames = framesOf(static_cast<std::size_t>(c.bitDepth / 8));
    const auto stage = reelpack::makeHeldPaletteStage(held, c.dither);
    std::vector<std::uint8_t> picture(kWidth * kHeight, 0);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        stage->convertRgb(rgbFrame(frames[f], c.bitDepth), picture.data(), picture.size());
        const auto alone = reelpack::makeHeldPaletteStage(held, c.dither);
        std::vector<std::uint8_t> fresh(kWidth * kHeight, 0);
        alone->convertRgb(rgbFrame(frames[f], c.bitDepth), fresh.data(), fresh.size());
        ASSERT_EQ(picture, fresh);
        for (std::size_t p = 0; p < picture.size(); ++p) {
            const std::uint8_t* pixel = frames[f].data() + static_cast<std::size_t>(c.bitDepth / 8) * p;
            const bool keyed = c.key && c.transparent && pixel[0] == 0 && pixel[1] == 0xFF && pixel[2] == 0;
            const bool clear = c.transparent && c.bitDepth == 32 && pixel[3] < 128;
            ASSERT_EQ(picture[p] == 200 && c.transparent, keyed || clear) << "pixel " << p;
            if (!keyed && !clear) {
                ASSERT_TRUE(held.usable[picture[p]]) << "pixel " << p << " entry " << int{picture[p]};
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldStage,
                         ::testing::Values(StageCase{"Nearest", false, false, false, 24},
                                           StageCase{"Dither", true, false, false, 24},
                                           StageCase{"NearestKey", false, true, true, 24},
                                           StageCase{"DitherKey", true, true, true, 24},
                                           StageCase{"NearestAlpha", false, true, false, 32},
                                           StageCase{"DitherAlphaKey", true, true, true, 32},
                                           StageCase{"DitherOpaque32", true, false, false, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
