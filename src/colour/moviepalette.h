// One palette for a whole movie, made from the colours of all its frames.
//
// The first pass over the movie feeds every frame to a ColourHistogram.  Its
// memory is fixed, whatever the movie's length or size: the colour cube is
// cut into 64 x 64 x 64 cells of 4 x 4 x 4 colours (4 MiB at most: only the
// pages of cells the movie's colours fall into are ever written), and each
// cell keeps how many pixels fell into it and the sums of their colours, so
// that the mean colour of a cell is known, not only its centre.  Beside the
// cells, the histogram counts the movie's exact colours for as long as
// there are no more than kExactLimit of them (1 MiB at most): lavfi sources,
// cartoons and gradients often have a few hundred or thousand colours,
// which cells of 64 colours would blur together.  A movie of no more than 256 colours gets
// exactly its own colours as the palette and converts without loss.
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

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "colour/colourgrid.h"
#include "colour/palette.h"

namespace reelpack {

class ColourHistogram {
public:
    // The exact colours are counted up to this many.
    static constexpr std::size_t kExactLimit = 65536;

    // One cell: its pixel count and, per component, the sum of the pixels'
    // offsets within the cell (the low ColourCells::kOffsetBits bits).  Offsets rather
    // than whole values keep the sums in 32 bits; see add().
    struct Cell {
        std::uint32_t count = 0;
        std::uint32_t redSum = 0;
        std::uint32_t greenSum = 0;
        std::uint32_t blueSum = 0;
    };

    ColourHistogram();

    // Adds pixelCount pixels of three bytes each, blue, green, red, one
    // after the other (the caller skips row padding), each counted times
    // times (pixels that stayed the same over that many frames).
    void add(const std::uint8_t* bgr, std::size_t pixelCount, std::uint32_t times = 1);
    // Adds pixelCount X1R5G5B5 colours (bit 15 ignored), each expanded by
    // expandRgb555.
    void addRgb555(const std::uint16_t* colours, std::size_t pixelCount);
    // Adds pixelCount pixels of one colour (a flat block of a coded frame).
    void addColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint64_t pixelCount);

    // Pixels added so far.
    std::uint64_t pixelCount() const { return pixelTotal_; }
    // The cells, numbered as ColourCells numbers them.
    std::span<const Cell> cells() const { return {cells_.get(), ColourCells::kCount}; }
    // Which cells hold pixels: bit c % 64 of word c / 64 for cell c (a cell
    // never goes back to no pixels: see halveCells).
    std::vector<std::uint64_t> usedCells() const;
    // The movie's distinct colours (0xRRGGBB, in increasing order) while
    // there are no more than kExactLimit of them; false once there are more.
    bool exactColoursKnown() const { return exactKnown_; }
    std::vector<std::uint32_t> exactColours() const;
    // How many pixels of the colour were added (halved with the cells, see
    // add()); 0 for a colour never added or once the exact colours are no
    // longer known.
    std::uint32_t exactCount(std::uint32_t colour) const;

private:
    void addRun(std::uint32_t colour, std::uint64_t count);
    void addLongRun(std::uint32_t colour, std::uint64_t count);
    void addToCell(Cell& cell, std::uint32_t colour, std::uint32_t count);
    void noteExactColour(std::uint32_t colour, std::uint32_t count);
    std::size_t exactSlotOf(std::uint32_t colour) const;
    void halveCells();

    // The cells and the exact colours' slots come zeroed from calloc: a
    // block that large comes from the system as pages of zeros made when
    // first written, so cells and slots no colour falls into take no memory
    // (a movie of few colours touches few pages).
    struct FreeBlock {
        void operator()(void* block) const { std::free(block); }
    };
    template <typename T>
    using ZeroedBlock = std::unique_ptr<T[], FreeBlock>;
    template <typename T>
    static ZeroedBlock<T> zeroedBlock(std::size_t count);

    ZeroedBlock<Cell> cells_;
    std::uint64_t pixelTotal_ = 0;
    // The exact colours: an open-addressed table of kExactLimit * 2 slots,
    // each 0 (empty) or the colour with bit 24 set in the high half and its
    // count in the low half (one look finds both).
    ZeroedBlock<std::uint64_t> exactSlots_;  // kExactSlotCount, gone once the colours are too many
    std::size_t exactCount_ = 0;
    bool exactKnown_ = true;
};

// Makes the movie's palette from its histogram.  entriesUsed is set to the
// number of distinct colours in it, which fill entries 0 .. entriesUsed - 1;
// the remaining entries repeat entry 0, so that they are never the nearest
// entry of any colour (ties go to the lower index).  A movie of no more than
// 256 distinct colours gets exactly those colours, in increasing 0xRRGGBB
// order.  The same histogram always gives the same palette.
Palette buildMoviePalette(const ColourHistogram& histogram, int& entriesUsed);
// The same from a histogram that is not needed afterwards: its memory goes
// as soon as the colours are taken from it, before the rounds of k-means,
// so that the two never take memory at once.
Palette buildMoviePalette(ColourHistogram&& histogram, int& entriesUsed);

}  // namespace reelpack
