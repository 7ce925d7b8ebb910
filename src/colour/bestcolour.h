// Best-colour mode: a palette made for each frame instead of the fixed 3-3-2 one.
//
// The palette is grown greedily from the frame's own colours.  Entry 0 is
// black and every entry not yet filled is black too.  A colour is taken into
// the palette when no entry lies within a threshold of it (distance is the sum
// of the absolute differences of red, green and blue, 0 to 765); when the 256
// entries run out the palette is started again with the threshold raised by 10.
// Each pixel is then shown as the entry nearest to it.
//
// buildBestPalette and convertDib24Nearest give exactly the results of that
// plain walk, but look at each distinct colour of a frame once per threshold
// and compare a colour only with the entries that can be nearest to it, so a
// frame costs a few passes over its bytes rather than 256 distance tests per
// pixel per threshold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/colournumbering.h"
#include "colour/palette.h"
#include "colour/shownpalette.h"

namespace reelpack {

// The side thread's part of the nearest search of a numbered frame: each
// cell's count of candidates (0xFFFF until the cell is first met) and the
// entries it found, by number.  A cache line of its own, as the other
// thread writes the other part.
struct alignas(64) SideNearestShare {
    std::array<std::uint16_t, 512> candidateCounts{};
    std::vector<std::uint8_t> entries;
};

// The state of best-colour mode for a run.
struct BestColour {
    Palette palette{};
    // The output's palette depth: below 8 bits, the build walks the colours
    // as the output shows them (shownpalette.h), so that its entries are
    // shown colours and its thresholds measure what the player shows.
    PaletteDepth depth = PaletteDepth::Full8;
    std::int32_t bestCount = 1;  // entries in use; entry 0 (black) always counts
    // The threshold the palette was built at: the next frame's search
    // starts there.
    std::int32_t bestThreshold = 0;

    // Working memory kept from frame to frame, so that converting a frame
    // allocates nothing once it has been sized by the first frame.
    std::vector<std::uint64_t> seenColours;      // one bit per 24-bit colour, all 0 between frames
    std::vector<std::uint32_t> distinctColours;  // 0xRRGGBB in order of first appearance
    // For each of the 512 cells of 32 x 32 x 32 colours, the entries that can
    // be nearest to a colour of the cell (256 bytes a cell), and how many.
    std::vector<std::uint8_t> cellCandidates;
    std::vector<std::uint16_t> cellCandidateCounts;
    // The candidates' red, green and blue again, 256 of each a cell, for
    // measuring many candidates at once.
    std::vector<std::int16_t> cellCandidateLanes;
    // Recently converted colours and their entries, by hash of the colour.
    // A slot holds the frame's tag in its top byte and the colour below, so
    // that slots of earlier frames (earlier palettes) never match and the
    // table is cleared only when the 255 tags run out.  0 is an empty slot.
    std::vector<std::uint32_t> recentColours;
    std::vector<std::uint8_t> recentEntries;
    std::uint32_t recentTag = 0;
    // convertBestColour: each pixel's colour numbered, by the first
    // numbering before the frame's second stretch (numbers in
    // distinctColours), by the second in it (numbers in secondNumbers, which
    // gives their place in distinctColours); each number's nearest entry.
    ColourNumbering numberings[2];
    std::vector<std::uint16_t> pixelNumbers;
    std::vector<std::uint32_t> secondNumbers;
    std::vector<std::uint8_t> entryOfNumber;
    SideNearestShare sideShare;
    std::vector<std::uint8_t> entryOfSecondNumber;
    // The palette build at the next threshold, tried on the side thread.
    Palette sparePalette{};
    std::int32_t spareCount = 1;
};

// Sets all 256 entries to black and bestCount to 1.
void resetBestPalette(BestColour& best);

// Answers true when an entry lies within threshold of the colour, scanning
// entries 0 to 255 (unfilled entries are black).  Otherwise stores the colour
// in entry bestCount and answers true, or answers false when all 256 entries
// are taken (a bestCount outside 0..255 counts as taken).
bool addBestColour(BestColour& best, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                   std::int32_t threshold);

// The entry nearest to the colour; of several at the same distance, the
// lowest index.
std::uint8_t nearestEntry(const Palette& palette, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue);

// Builds the palette for one frame: thresholds 0, 10, 20, ... until every
// pixel fits.  The frame is walked as stored, with no row flip, bitDepth / 8
// bytes from one pixel to the next, and bytes 2, 1, 0 of a pixel taken as red,
// green and blue.  The palette is always reset first; a frame whose walk would
// read outside rgbFrame, or with no pixels, leaves it reset.
void buildBestPalette(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                      std::int32_t width, std::int32_t height, std::int32_t bitDepth);

// Turns one frame into width * height entry numbers, top row first, each the
// nearestEntry of its pixel.  The frame is read like convertDib24 reads it:
// bottom row first, or in stored order when topDown is set.  A frame whose
// walk would read outside rgbFrame, or write outside indexFrame, is left
// unconverted.
void convertDib24Nearest(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                         std::uint8_t* indexFrame, std::size_t indexLength, std::int32_t width,
                         std::int32_t height, std::int32_t bitDepth, bool topDown = false);

class SideThread;

// buildBestPalette, the same palette, with a side thread sharing the work of
// a large frame: its colours listed in two halves at once, two thresholds
// tried at once.
void buildBestPalette(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength, std::int32_t width,
                      std::int32_t height, std::int32_t bitDepth, SideThread* side);

// buildBestPalette and then convertDib24Nearest of the same frame, with the
// same palette and picture, in fewer passes: the pixels' colours are
// numbered as the palette's colours are gathered, so that each distinct
// colour's nearest entry is searched for once.  With a side thread, a large
// frame's work is shared with it.
void convertBestColour(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                       std::uint8_t* indexFrame, std::size_t indexLength, std::int32_t width,
                       std::int32_t height, std::int32_t bitDepth, bool topDown = false,
                       SideThread* side = nullptr);

}  // namespace reelpack
