// Ordered dithering: colours between palette entries shown as a fine,
// fixed pattern of the entries around them.
//
// Each pixel's colour is moved by an offset taken from the 8 x 8 Bayer
// threshold matrix at the pixel's place, scaled to how far apart the palette's
// entries lie there, and the moved colour is then matched.  Over an area of
// one colour the pattern mixes the neighbouring entries in the proportion
// that averages to the colour, which the eye (or any blur) sees as the colour
// itself.  The offset depends only on the place and the colour, never on
// other pixels (as error diffusion does): the same source pixel at the same
// place gives the same output pixel in every frame, so still areas stay still
// and the line delta keeps skipping them.
//
// Places are counted in the picture as shown: x from the left, y from the
// top row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nearestentry.h"

namespace reelpack {

// The 8 x 8 Bayer matrix at (x, y): 0 to 63, each value once per tile.
std::uint8_t bayerThreshold(std::size_t x, std::size_t y);

// The 3-3-2 value (palette.h) of a colour at (x, y), dithered.  Each
// component is moved by up to one level step of its own (36 for red and
// green, 85 for blue) and shown by the level below or above it, in the
// proportion that averages to it: level = floor(value / step + t), t being
// the threshold (m + 1/2) / 64.
std::uint8_t ditheredEntry332(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::size_t x,
                              std::size_t y);

// Dithers count pixels of three bytes each (blue, green, red) onto the
// 3-3-2 palette; the first pixel stands at (x, y), the others follow it to
// the right.
void ditherRow332(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, std::size_t x,
                  std::size_t y);

// The strength of the offsets for any palette, in sixteenths of the palette's
// spacing (NearestEntry::spacingAt): offsets run over that fraction of the
// distance from the colour's entry to the nearest other entry.  The same
// offset moves all three components, so a colour moves sqrt(3) times as far:
// three quarters of the spacing mixed the entries around a colour best in
// bench/quality (pans over photos gain about 0.4 dB after a blur; at the full
// spacing the pattern's own noise weighs more).
constexpr int kDitherStrength = 12;

// The entry of nearest's palette for colour 0xRRGGBB at (x, y), dithered:
// each component is moved by the same offset, (t - 1/2) times the spacing
// near the colour times the strength, and the moved colour's nearest entry
// is taken.
std::uint8_t ditheredEntry(NearestEntry& nearest, std::uint32_t colour, std::size_t x, std::size_t y,
                           int strength = kDitherStrength);

// Dithers count pixels of three bytes each (blue, green, red) onto nearest's
// palette; the first pixel stands at (x, y), the others follow it to the right.
void ditherRow(NearestEntry& nearest, const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count,
               std::size_t x, std::size_t y, int strength = kDitherStrength);

}  // namespace reelpack
