// The nearest palette entry of a 24-bit colour, fast and exact.
//
// Nearest means least squared RGB distance; of several entries at the same
// distance, the lowest index wins, so results are reproducible.
//
// The colour cube is cut into 32 x 32 x 32 cells of 8 x 8 x 8 colours.  The
// first time a colour of a cell is looked up, the cell's candidates are
// found: the entries that can be nearest to some colour of the cell.  Every
// colour of the cell lies within G of some entry, G being the least, over
// all entries, of the entry's greatest distance to the cell; so an entry
// whose least distance to the cell is more than G is never nearest there,
// nor tied for it.  Most cells keep a single candidate, and their colours
// need no distance at all; the others measure exact distances to their few
// candidates.  An entry that repeats an earlier entry is never a candidate:
// it can only tie with the earlier one, which has the lower index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette.h"

namespace reelpack {

class NearestEntry {
public:
    static constexpr int kCellBits = 6;
    static constexpr std::size_t kCellCount = std::size_t{1} << (3 * kCellBits);
    static constexpr std::size_t kRgb555Count = 32768;

    // An all-black palette until setPalette.
    NearestEntry();
    explicit NearestEntry(const Palette& palette);

    // Takes a new palette; what was found for the previous one is dropped.
    void setPalette(const Palette& palette);
    const Palette& palette() const { return palette_; }

    // The nearest entry of colour 0xRRGGBB (bits above 23 ignored).
    std::uint8_t entryOf(std::uint32_t colour) {
        colour &= 0xFFFFFFu;
        const std::size_t cell = cellOf(colour);
        std::uint32_t found = cells_[cell];
        if (found < 256) return static_cast<std::uint8_t>(found);
        if (found == kUnresolved) {
            found = resolveCell(cell);
            if (found < 256) return static_cast<std::uint8_t>(found);
        }
        return nearestCandidate(found, colour);
    }
    std::uint8_t entryOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return entryOf(std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue);
    }

    // Converts count pixels of three bytes each (blue, green, red) to entries.
    void convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count);

    // The entries of all 32,768 X1R5G5B5 colours (bit 15 clear), each
    // expanded to 24 bits by expandRgb555 (moviepalette.h).  Made on the first
    // call after setPalette.
    const std::array<std::uint8_t, kRgb555Count>& rgb555Entries();

    // How far apart the palette's entries lie near colour: the distance from
    // the entry nearest to the centre of the colour's cell to the nearest
    // entry of another colour, rounded, at most 255 (0 for a palette of one
    // colour).  Ordered dithering scales its offsets by it.
    std::uint8_t spacingAt(std::uint32_t colour) {
        colour &= 0xFFFFFFu;
        const std::size_t cell = cellOf(colour);
        if (cells_[cell] == kUnresolved) resolveCell(cell);
        return cellSpacing_[cell];
    }

    // Candidates kept for all cells at most; when they would outgrow it, every
    // cell is forgotten and found again when next used.
    static constexpr std::size_t kPoolCapacity = std::size_t{1} << 19;

private:
    // A cell's word: an entry below 256 when the cell has one candidate;
    // otherwise kListFlag | (first candidate's place in pool_ << 8) | (count - 1).
    static constexpr std::uint32_t kUnresolved = 0xFFFFFFFFu;
    static constexpr std::uint32_t kListFlag = 0x80000000u;

    struct Candidate {
        std::uint8_t index, red, green, blue;
    };

    static std::size_t cellOf(std::uint32_t colour) {
        constexpr int offsetBits = 8 - kCellBits;
        constexpr std::uint32_t mask = (1u << kCellBits) - 1;
        return ((colour >> (16 + offsetBits)) & mask) << (2 * kCellBits) |
               ((colour >> (8 + offsetBits)) & mask) << kCellBits | ((colour >> offsetBits) & mask);
    }

    std::uint32_t resolveCell(std::size_t cell);
    std::uint8_t nearestCandidate(std::uint32_t found, std::uint32_t colour) const;

    Palette palette_{};
    // The entries that do not repeat an earlier one, in index order, with
    // their components as lanes.
    std::size_t liveCount_ = 0;
    alignas(64) std::array<std::uint8_t, 256> liveIndex_{};
    alignas(64) std::array<std::int32_t, 256> liveRed_{};
    alignas(64) std::array<std::int32_t, 256> liveGreen_{};
    alignas(64) std::array<std::int32_t, 256> liveBlue_{};
    std::array<std::uint8_t, 256> entrySpacing_{};

    std::vector<std::uint32_t> cells_;
    std::vector<std::uint8_t> cellSpacing_;
    std::vector<Candidate> pool_;
    std::array<std::uint8_t, kRgb555Count> rgb555Entries_{};
    bool rgb555Made_ = false;
};

}  // namespace reelpack
