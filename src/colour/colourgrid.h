// Grids of cells over the colour cube, and the one grid of ColourCells.
//
// A grid of Bits takes the top Bits bits of each component to choose a
// cell: 2^Bits cells along each axis, each 2^(8 - Bits) values wide.  A
// cell is numbered by red's bits, then green's, then blue's, so the cell of
// colour 0xRRGGBB is read off its bits.
//
// ColourCells (64 x 64 x 64 cells of 4 x 4 x 4 colours) is the grid of the
// movie's colours: the histogram counts in its cells, NearestEntry keeps
// candidates for them, and the bit sets of used cells the one hands the
// other speak of them.  Coarser grids group colours where fewer, larger
// boxes serve (NearestEntry's blocks, the blocks of k-means, best-colour
// mode's cells).
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelpack {

template <int Bits>
struct ColourGrid {
    static constexpr int kBits = Bits;                       // of a component, choosing the cell
    static constexpr int kOffsetBits = 8 - Bits;             // of a component, within the cell
    static constexpr std::int32_t kSide = 1 << kOffsetBits;  // values along each axis of a cell
    static constexpr std::size_t kCount = std::size_t{1} << (3 * Bits);
    static constexpr std::uint32_t kMask = (1u << Bits) - 1;                // a component's bits of the cell
    static constexpr std::uint32_t kOffsetMask = (1u << kOffsetBits) - 1;  // and within it

    // The cell of colour 0xRRGGBB (bits above 23 ignored).
    static constexpr std::size_t cellOf(std::uint32_t colour) {
        return ((colour >> (16 + kOffsetBits)) & kMask) << (2 * Bits) |
               ((colour >> (8 + kOffsetBits)) & kMask) << Bits | ((colour >> kOffsetBits) & kMask);
    }

    // The least red, green and blue of the cell's colours.
    static constexpr std::int32_t redLow(std::size_t cell) { return lowOf(cell >> (2 * Bits)); }
    static constexpr std::int32_t greenLow(std::size_t cell) { return lowOf(cell >> Bits); }
    static constexpr std::int32_t blueLow(std::size_t cell) { return lowOf(cell); }

    // A component's bits of a cell number, at the bottom, as the least value.
    static constexpr std::int32_t lowOf(std::size_t bits) {
        return static_cast<std::int32_t>((bits & kMask) << kOffsetBits);
    }
};

using ColourCells = ColourGrid<6>;

}  // namespace reelpack
