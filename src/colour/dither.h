// Ordered dithering: colours between palette entries shown as a fine,
// fixed pattern of the entries around them.
//
// On the fixed 3-3-2 palette each component is moved by an offset taken from
// the 8 x 8 Bayer threshold matrix at the pixel's place and cut to its level.
// On any other palette each colour is shown by two entries (pattern
// dithering with two colours): its nearest entry and the entry that, mixed
// with it in some share, averages nearest to the colour without speckling
// it with far colours (MixSearch::mixOf); the Bayer threshold at the
// pixel's place picks one of the two, the second in that share of the
// places.  Over an area of one colour the pattern averages to the colour, which
// the eye (or any blur) sees as the colour itself; a colour that is an entry
// stays that entry.  Only smooth areas are dithered: where a pixel differs
// from its left or right neighbour by more than kSmoothStep in a component,
// the picture's own detail already hides the steps between entries, and a
// pattern there would only add noise (bench/quality: dithering textured
// areas of photos lowers even the blurred PSNR).  The outcome depends only on
// the place, the colour and its two neighbours in the row, never on pixels
// farther away or on earlier frames (as error diffusion does): the same
// source row at the same place gives the same output in every frame, so
// still areas stay still and the line delta keeps skipping them.
//
// Places are counted in the picture as shown: x from the left, y from the
// top row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/mixsearch.h"
#include "colour/shownpalette.h"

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
// the right.  With a palette depth of 6 bits, between the levels as that
// palette shows them (shownpalette.h).
void ditherRow332(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, std::size_t x,
                  std::size_t y, PaletteDepth depth = PaletteDepth::Full8);

// The strength of the pattern for any palette, in sixteenths of the share
// MixSearch::mixOf gives the second entry: 16 shows the mix as found, less
// moves the pattern toward the nearest entry alone.
constexpr int kDitherStrength = 16;

// The largest difference, in any component, between a pixel and its row
// neighbours for which the pixel counts as in a smooth area (ditherRow).
constexpr int kSmoothStep = 2;

// The entry of mixes' palette for colour 0xRRGGBB at (x, y), dithered as
// in a smooth area: the mix's far entry where the Bayer threshold m at (x, y) has
// (m + 1/2) / 64 below the share times the strength, its near entry elsewhere.
std::uint8_t ditheredEntry(MixSearch& mixes, std::uint32_t colour, std::size_t x, std::size_t y,
                           int strength = kDitherStrength);

// Dithers count pixels of three bytes each (blue, green, red) onto mixes'
// palette; the first pixel stands at (x, y), the others follow it to the
// right.  A pixel in a smooth area of the row (its neighbours within the row
// no more than kSmoothStep away) gets ditheredEntry, any other its nearest
// entry, unless its colour's mix is tied (MixSearch::Mix): a pattern
// that moves no pixel farther from its colour is drawn on edges too.
void ditherRow(MixSearch& mixes, const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count,
               std::size_t x, std::size_t y, int strength = kDitherStrength);

// The pixels of a row that ditherRowSpan wrote: first .. last - 1.
struct DitheredSpan {
    std::size_t first = 0;
    std::size_t last = 0;
};

// Dithers again, in a row of width pixels at (0, y) (rowBgr, rowIndexes:
// the whole row), the pixels start .. end - 1 whose colours changed and the
// pixel on either side, whose neighbour changed: each as ditherRow on the
// whole row gives it, seeing both its neighbours.  The others keep their
// entries (their colours and neighbours are what they were).  scratch holds
// the part dithered.
DitheredSpan ditherRowSpan(MixSearch& mixes, const std::uint8_t* rowBgr, std::uint8_t* rowIndexes, std::size_t width,
                           std::size_t start, std::size_t end, std::size_t y, std::vector<std::uint8_t>& scratch,
                           int strength = kDitherStrength);

}  // namespace reelpack
