// The colours of a whole movie, counted in fixed memory.
//
// The first pass of "-global" feeds every frame to a ColourHistogram, and
// buildMoviePalette (moviepalette.h) makes the movie's palette from it.
// Its memory is fixed, whatever the movie's length or size: each of the
// ColourCells (64 x 64 x 64 cells of 4 x 4 x 4 colours, 4 MiB at most: only
// the pages of cells the movie's colours fall into are ever written) keeps
// how many pixels fell into it and the sums of their colours, so that the
// mean colour of a cell is known, not only its centre.  The cells are stored
// in Z order (the bits of red, green and blue interleaved), not by their
// numbers: a cache line then holds cells that are neighbours along two
// axes and a page a block of them, where rows of one red and green would
// put the cells of a frame's gradients on hundreds of pages.  Beside the cells,
// the histogram counts the movie's exact colours for as long as there are
// no more than kExactLimit of them (1 MiB at most): lavfi sources, cartoons
// and gradients often have a few hundred or thousand colours, which cells
// of 64 colours would blur together.  While it does, and while too few
// pixels have come for any count to be halved, only the exact colours are
// counted: the cells are made from them when first asked for or needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "colour/colourgrid.h"

namespace reelpack {

class ColourHistogram {
public:
    // The exact colours are counted up to this many.
    static constexpr std::size_t kExactLimit = 65536;

    // One cell: its pixel count and, per component, the sum of the pixels'
    // offsets within the cell (the low ColourCells::kOffsetBits bits).
    // Offsets rather than whole values keep the sums in 32 bits; see add().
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
    // A cell, numbered as ColourCells numbers them.
    const Cell& cell(std::size_t cellNumber) const {
        if (cellsBehind_) catchUpCells();
        return cells_[storedAt(cellNumber)];
    }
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
    // Where a cell is stored: its number's bits interleaved.
    static std::size_t storedAt(std::size_t cellNumber);
    static std::size_t storedCellOf(std::uint32_t colour);

    void addRun(std::uint32_t colour, std::uint64_t count);
    void addLongRun(std::uint32_t colour, std::uint64_t count);
    static void addToCell(Cell& cell, std::uint32_t colour, std::uint32_t count);
    void noteExactColour(std::uint32_t colour, std::uint32_t count);
    bool noteExactColourAlone(std::uint32_t colour, std::uint32_t count);
    void catchUpCells() const;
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

    // The cells change when they catch up, which the const accessors may
    // ask for: what they describe, the pixels added, stays the same.
    mutable ZeroedBlock<Cell> cells_;
    // Whether the cells still wait for the exact colours' counts (see addRun).
    mutable bool cellsBehind_ = true;
    std::uint64_t pixelTotal_ = 0;
    // The exact colours: an open-addressed table of kExactLimit * 2 slots,
    // each 0 (empty) or the colour with bit 24 set in the high half and its
    // count in the low half (one look finds both).
    ZeroedBlock<std::uint64_t> exactSlots_;  // kExactSlotCount, gone once the colours are too many
    std::size_t exactCount_ = 0;
    bool exactKnown_ = true;
};

}  // namespace reelpack
