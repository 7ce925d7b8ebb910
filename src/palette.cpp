#include "palette.h"

#include <cstring>

namespace reelpack {

void makePalette332(Palette& palette) {
    int entry = 0;
    for (int red = 0; red < 8; ++red) {
        for (int green = 0; green < 8; ++green) {
            for (int blue = 0; blue < 4; ++blue) {
                palette[entry++] = Myrgb{static_cast<std::uint8_t>(red * 36),
                                         static_cast<std::uint8_t>(green * 36),
                                         static_cast<std::uint8_t>(blue * 85)};
            }
        }
    }
}

namespace {

// Converts one row of 3-byte pixels.  Four pixels at a time are loaded as
// three 32-bit words so the compiler keeps everything in registers.
void convertRow24(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4, source += 12, target += 4) {
        std::uint32_t w0, w1, w2;  // b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3
        std::memcpy(&w0, source, 4);
        std::memcpy(&w1, source + 4, 4);
        std::memcpy(&w2, source + 8, 4);
        const std::uint8_t b0 = static_cast<std::uint8_t>(w0), g0 = static_cast<std::uint8_t>(w0 >> 8),
                           r0 = static_cast<std::uint8_t>(w0 >> 16), b1 = static_cast<std::uint8_t>(w0 >> 24);
        const std::uint8_t g1 = static_cast<std::uint8_t>(w1), r1 = static_cast<std::uint8_t>(w1 >> 8),
                           b2 = static_cast<std::uint8_t>(w1 >> 16), g2 = static_cast<std::uint8_t>(w1 >> 24);
        const std::uint8_t r2 = static_cast<std::uint8_t>(w2), b3 = static_cast<std::uint8_t>(w2 >> 8),
                           g3 = static_cast<std::uint8_t>(w2 >> 16), r3 = static_cast<std::uint8_t>(w2 >> 24);
        target[0] = rgbTo332(r0, g0, b0);
        target[1] = rgbTo332(r1, g1, b1);
        target[2] = rgbTo332(r2, g2, b2);
        target[3] = rgbTo332(r3, g3, b3);
    }
    for (; x < width; ++x, source += 3, ++target) {
        *target = rgbTo332(source[2], source[1], source[0]);
    }
}

// Any other step: the first three bytes of each pixel are blue, green, red.
void convertRowStep(const std::uint8_t* source, std::uint8_t* target, std::int32_t width,
                    std::int32_t step) {
    for (std::int32_t x = 0; x < width; ++x, source += step) {
        target[x] = rgbTo332(source[2], source[1], source[0]);
    }
}

}  // namespace

void convertDib24(const std::uint8_t* rgbFrame, std::size_t rgbLength, std::uint8_t* indexFrame,
                  std::size_t indexLength, std::int32_t width, std::int32_t height,
                  std::int32_t bitDepth, bool topDown) {
    if (width <= 0 || height <= 0) return;
    // The distance from one pixel to the next; 24 bits give 3.
    const std::int32_t step = bitDepth >> 3;
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (step < 0 || pixelCount > indexLength) return;
    // The last byte the walk reads is the red byte of the last stored pixel.
    const std::uint64_t rowLength = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(step);
    const std::uint64_t extent = rowLength * static_cast<std::uint64_t>(height) - step + 3;
    if (extent > rgbLength) return;

    for (std::int32_t y = 0; y < height; ++y) {
        // Stored rows run bottom row first, so output row 0 is the last row stored.
        const std::int32_t storedRow = topDown ? y : height - 1 - y;
        const std::uint8_t* source = rgbFrame + rowLength * static_cast<std::uint64_t>(storedRow);
        std::uint8_t* target = indexFrame + static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(y);
        if (step == 3) convertRow24(source, target, width);
        else convertRowStep(source, target, width, step);
    }
}

}  // namespace reelpack
