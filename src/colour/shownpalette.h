// The colours a palette shows on the player: what a colour search (nearest
// entry, dithering, the building of a palette) must measure against.
//
// An FLC file stores each palette component in 8 bits and shows it as it
// stands.  An FLI file stores 6 bits a component (0..63), as the VGA's DAC
// takes them, and a player shows value v as v * 255 / 63.  A stage that
// searches against the 8-bit entries it made would choose for colours that
// the file cannot show: so a stage is given the palette depth of the output,
// and searches against its palette as shownPalette gives it.  Every colour
// that shownPalette gives is one that the 6-bit form stores exactly: its
// 6-bit value (to6Bits) widens back to it.
#pragma once

#include <cstdint>

#include "colour/palette.h"

namespace reelpack {

// How the output file stores its palette, and so which colours it can show.
enum class PaletteDepth {
    Full8,  // 8 bits a component (FLC): every colour as it stands
    Vga6,   // 6 bits a component (FLI): v * 255 / 63 for v = 0..63
};

// A component rounded to 6 bits: the nearest of 0..63 to value * 63 / 255.
inline std::uint8_t to6Bits(std::uint8_t value) {
    return static_cast<std::uint8_t>((value * 63 + 127) / 255);
}

// A 6-bit component as a player shows it, in 8 bits: value * 255 / 63.
inline std::uint8_t widen6Bits(std::uint8_t value) {
    return static_cast<std::uint8_t>(value * 255 / 63);
}

// A component as the output shows it.
inline std::uint8_t shownComponent(std::uint8_t value, PaletteDepth depth) {
    return depth == PaletteDepth::Vga6 ? widen6Bits(to6Bits(value)) : value;
}

Myrgb shownColour(const Myrgb& colour, PaletteDepth depth);

// Every entry as shownColour gives it.
Palette shownPalette(const Palette& palette, PaletteDepth depth);

}  // namespace reelpack
