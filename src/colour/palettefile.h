// Palette files, as paint programs, editors and games keep them, read by
// their content (never by the name's extension):
//
//   JASC-PAL    text: "JASC-PAL", "0100", the colour count, then one
//               "R G B" line per colour
//   RIFF PAL    "RIFF" size "PAL ", then chunks; the "data" chunk holds a
//               version (0x0300), a count and count entries of R, G, B, flags
//               (16-bit fields little-endian)
//   GIMP        text: "GIMP Palette", optional "Name:" and "Columns:" lines,
//               "#" comments, then "R G B name" lines (the name optional)
//   ACT         Adobe colour table: 256 entries of R, G, B (768 bytes),
//               followed in its long form (772 bytes) by a colour count and a
//               transparent index, 16 bits each, high byte first (0xFFFF: none)
//   768 bytes   R, G, B, 256 entries (the short ACT is the same); when no
//               byte is above 63 it is a 6-bit VGA table, each value v
//               shown as v * 255 / 63, rounded
//   FLC, FLI    the palette of frame 0: its COLOR_256 chunk (8-bit values)
//               or COLOR_64 chunk (6-bit values, widened as above)
//
// The entries a file gives are those it names (the first count; in FLC and
// FLI, the entries frame 0's colour packets set); the others are black.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "colour/nearestentry.h"
#include "colour/palette.h"

namespace reelpack {

struct PaletteFile {
    Palette colours{};        // the entries the file gives, black elsewhere
    EntryMask given;          // which entries the file gives
    int transparentIndex = -1;  // an ACT's transparent index, -1 when it names none
    std::string kind;         // the kind read ("JASC-PAL", "GIMP", ...), for the listing
    std::string note;         // a line for the listing ("" when none): what was made of the values
    std::string problem;      // why the bytes are no palette file read ("" when they are one)
};

// Reads the bytes of a whole file (or of the first part of an FLC or FLI
// file: enough to hold its frame 0; fileCut says whether the file goes on
// past them).  problem says what is wrong when the bytes are not one of the
// kinds above, hold more than 256 colours, or are cut short.
PaletteFile readPaletteFile(std::span<const std::uint8_t> bytes, bool fileCut = false);

// A 6-bit component (0 to 63) as 8 bits: v * 255 / 63, rounded.
inline std::uint8_t widenComponent6(unsigned value) {
    return static_cast<std::uint8_t>((value * 255 + 31) / 63);
}

}  // namespace reelpack
