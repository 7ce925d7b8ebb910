// One palette for a whole movie, made from the colours of all its frames.
//
// The first pass over the movie counts the colours of every frame in a
// ColourHistogram (colourhistogram.h).  A movie of no more than 256 colours
// gets exactly its own colours as the palette and converts without loss.
//
// buildMoviePalette then makes 256 entries from the exact colours when they
// are known, from the cells' means otherwise: a variance-based median cut
// (the box with the largest squared error is split, along its widest axis,
// at the value that leaves the least error on both sides, found from a
// histogram of the box along that axis) gives the starting entries, and
// rounds of k-means (each colour goes to its nearest entry, each entry moves
// to the weighted mean of its colours) lower the squared error further,
// which is what PSNR measures.
#pragma once

#include <cstddef>

#include "colour/colourhistogram.h"
#include "colour/palette.h"
#include "colour/shownpalette.h"

namespace reelpack {

// Makes the movie's palette from its histogram.  entriesUsed is set to the
// number of distinct colours in it, which fill entries 0 .. entriesUsed - 1;
// the remaining entries repeat entry 0, so that they are never the nearest
// entry of any colour (ties go to the lower index).  A movie of no more than
// 256 distinct colours gets exactly those colours, in increasing 0xRRGGBB
// order.  The same histogram always gives the same palette.  With an
// entryCount below 256 (entries an engine keeps for itself), the palette is
// made of that many colours at most: entries entryCount and past repeat
// entry 0 too.  With a palette depth below 8 bits every entry is a colour
// the output shows (shownpalette.h), and the rounds of k-means measure
// against those: the exact colours become their shown colours, and colours
// that show as one take one entry.
Palette buildMoviePalette(const ColourHistogram& histogram, int& entriesUsed, std::size_t entryCount = 256,
                          PaletteDepth depth = PaletteDepth::Full8);
// The same from a histogram that is not needed afterwards: its memory goes
// as soon as the colours are taken from it, before the rounds of k-means,
// so that the two never take memory at once.
Palette buildMoviePalette(ColourHistogram&& histogram, int& entriesUsed, std::size_t entryCount = 256,
                          PaletteDepth depth = PaletteDepth::Full8);

}  // namespace reelpack
