// The 8-bit picture and its fixed 3-3-2 palette, and the pixel formats
// colours come in.
//
// A pixel value holds red in bits 7-5, green in bits 4-2 and blue in bits 1-0.
// The palette shows value (r, g, b) as (r * 36, g * 36, b * 85): red and green
// reach 252, blue reaches 255.  A 24-bit colour is reduced by keeping the top
// bits of each channel: no rounding, no dithering, no search.
//
// Colours are held as 0xRRGGBB.  In a frame they are stored blue, green,
// red (BGR), or as 15-bit X1R5G5B5 words: red in bits 14-10, green in 9-5,
// blue in 4-0, bit 15 unused.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The 3-3-2 value of an X1R5G5B5 word, by truncation: the top 3 bits of
// red and green and the top 2 of blue, as rgbTo332 takes them.
inline std::uint8_t rgb555To332(std::uint16_t colour) {
    return static_cast<std::uint8_t>(((colour >> 7) & 0xE0u) | ((colour >> 5) & 0x1Cu) | ((colour >> 3) & 0x03u));
}

// A 5-bit component (0-31) widened to 8 bits by repeating its top bits
// below it, so that 0 stays 0 and 31 becomes 255.
inline std::uint8_t expandComponent5(unsigned value) {
    return static_cast<std::uint8_t>((value << 3) | (value >> 2));
}

// The 24-bit colour (0xRRGGBB) of an X1R5G5B5 word, each component widened.
inline std::uint32_t expandRgb555(std::uint16_t colour) {
    return std::uint32_t{expandComponent5((colour >> 10) & 31u)} << 16 |
           std::uint32_t{expandComponent5((colour >> 5) & 31u)} << 8 | expandComponent5(colour & 31u);
}

inline std::uint32_t packColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
}

inline Myrgb unpackColour(std::uint32_t colour) {
    return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
            static_cast<std::uint8_t>(colour)};
}

// The colour of the BGR pixel at bgr.  When a fourth byte may be read after
// it (fourthReadable), a little-endian machine takes all three in one
// four-byte load.
inline std::uint32_t bgrColour(const std::uint8_t* bgr, bool fourthReadable = false) {
    if constexpr (std::endian::native == std::endian::little) {
        if (fourthReadable) {
            std::uint32_t bytes;
            std::memcpy(&bytes, bgr, sizeof bytes);
            return bytes & 0xFFFFFFu;
        }
    }
    return packColour(bgr[2], bgr[1], bgr[0]);
}

// The entries of count pixels of three bytes each (blue, green, red), each
// colour's from entryOf(colour); a run of one colour is looked up once.
template <typename EntryOf>
void entriesOfRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, EntryOf entryOf) {
    std::uint32_t previousColour = 0xFFFFFFFFu;  // no colour
    std::uint8_t previousEntry = 0;
    for (std::size_t i = 0; i < count; ++i, bgr += 3) {
        const std::uint32_t colour = bgrColour(bgr, i + 1 < count);
        if (colour != previousColour) {
            previousColour = colour;
            previousEntry = entryOf(colour);
        }
        indexes[i] = previousEntry;
    }
}

// Turns one uncompressed frame (rows bottom row first, pixels blue, green,
// red, bitDepth / 8 bytes apart, rows unpadded) into width * height pixel
// values, top row first.  A top-down frame (negative height in the AVI) is
// converted with topDown set and rows taken in stored order.  Reads stay
// inside rgbFrame and writes inside indexFrame whatever the arguments: a
// frame that does not fit is left unconverted.
// Rows stand stride bytes apart (0: back to back, as unpadded rows).
void convertDib24(const std::uint8_t* rgbFrame, std::size_t rgbLength, std::uint8_t* indexFrame,
                  std::size_t indexLength, std::int32_t width, std::int32_t height,
                  std::int32_t bitDepth, bool topDown = false, std::size_t stride = 0);

}  // namespace reelpack
