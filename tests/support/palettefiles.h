// Palette files of every kind reelpack reads, written by the tests
// themselves from a list of colours, byte by byte as each format lays them
// out; and the 6-bit VGA palette the tests (and the README's picture) use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "avibuilder.h"

namespace reelpack::testing {

using Rgb = std::array<std::uint8_t, 3>;

enum class PaletteKind {
    Jasc,   // JASC-PAL text
    Riff,   // RIFF "PAL " with a data chunk
    Gimp,   // GIMP palette text, with Name, Columns and a comment
    Act,    // 772 bytes: 256 entries, a count and a transparent index (high byte first)
    Table,  // 768 bytes of 8-bit R, G, B
    Vga,    // 768 bytes of 6-bit R, G, B (the colours given as 6-bit values)
    Flc,    // an FLC file whose frame 0 holds a COLOR_256 chunk
    Fli,    // an FLI file whose frame 0 holds a COLOR_64 chunk (6-bit values)
};

std::string kindName(PaletteKind kind);

// The file's bytes for the colours (at most 256; more for the text and
// RIFF kinds, which can say so).  Vga and Fli take 6-bit values (0 to 63);
// Act, Table and Vga pad to 256 entries with black; Act names
// actTransparent (0xFFFF: none) and the count of colours.
Bytes paletteFileBytes(PaletteKind kind, const std::vector<Rgb>& colours, unsigned actTransparent = 0xFFFF);

// A 6-bit component widened to 8 bits as VGA shows it: v * 255 / 63, rounded.
std::uint8_t widen6(std::uint8_t value);

// A 6-bit VGA palette: a 6 x 7 x 6 colour cube of 252 entries, then four
// greys, every component a 6-bit value (0 to 63).
std::vector<Rgb> vgaPalette6();

// Every component of the colours widened by widen6.
std::vector<Rgb> widened(const std::vector<Rgb>& colours6);

}  // namespace reelpack::testing
