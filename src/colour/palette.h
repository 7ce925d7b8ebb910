// The 8-bit picture and its fixed 3-3-2 palette.
//
// A pixel value holds red in bits 7-5, green in bits 4-2 and blue in bits 1-0.
// The palette shows value (r, g, b) as (r * 36, g * 36, b * 85): red and green
// reach 252, blue reaches 255.  A 24-bit colour is reduced by keeping the top
// bits of each channel: no rounding, no dithering, no search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace reelpack {

// One palette entry as the FLC colour chunk stores it: full 8-bit components.
struct Myrgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Myrgb&) const = default;
};

using Palette = std::array<Myrgb, 256>;

// Fills the 256 entries of the fixed 3-3-2 palette.
void makePalette332(Palette& palette);

// The 3-3-2 value of a 24-bit colour, by truncation.
inline std::uint8_t rgbTo332(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>((red & 0xE0) | ((green >> 5) << 2) | (blue >> 6));
}

// Turns one uncompressed frame (rows bottom row first, pixels blue, green,
// red, bitDepth / 8 bytes apart, rows unpadded) into width * height pixel
// values, top row first.  A top-down frame (negative height in the AVI) is
// converted with topDown set and rows taken in stored order.  Reads stay
// inside rgbFrame and writes inside indexFrame whatever the arguments: a
// frame that does not fit is left unconverted.
void convertDib24(const std::uint8_t* rgbFrame, std::size_t rgbLength, std::uint8_t* indexFrame,
                  std::size_t indexLength, std::int32_t width, std::int32_t height,
                  std::int32_t bitDepth, bool topDown = false);

}  // namespace reelpack
