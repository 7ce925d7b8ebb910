// The nearest palette entry of a 24-bit colour, fast and exact.
//
// Nearest means least squared RGB distance; of several entries at the same
// distance, the lowest index wins, so results are reproducible.
//
// The colour cube is cut into ColourCells (colourgrid.h): 64 x 64 x 64
// cells of 4 x 4 x 4 colours.  The first time a colour of a cell is looked
// up, the cell's candidates are found: the entries that can be nearest to
// some colour of the cell.  Every colour of the cell lies within G of some
// entry, G being the least, over all entries, of the entry's greatest
// distance to the cell; so an entry whose least distance to the cell is
// more than G is never nearest there, nor tied for it.  Most cells keep a
// single candidate, and their colours need no distance at all; the others
// measure exact distances to their few candidates.  An entry that repeats
// an earlier entry is never a candidate: it can only tie with the earlier
// one, which has the lower index.
//
// A palette may come with the entries a pixel may take (usable): the others
// (entries an engine keeps for itself, or for transparent pixels) keep their
// colours but are never a candidate, never the nearest, and never a mix.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/colourgrid.h"
#include "colour/palette.h"
#include "base/simd.h"

namespace reelpack {

// Which of the 256 entries a pixel may take (bit i: entry i).
using EntryMask = std::bitset<256>;

class NearestEntry {
public:
    static constexpr std::size_t kRgb555Count = 32768;

    // An all-black palette until setPalette.
    NearestEntry();
    explicit NearestEntry(const Palette& palette, const EntryMask& usable = EntryMask().set());

    // Takes a new palette; what was found for the previous one is dropped.
    // Only the usable entries are ever found (a mask with none is taken as
    // all of them: there must be an entry to find).
    void setPalette(const Palette& palette, const EntryMask& usable = EntryMask().set());
    const Palette& palette() const { return palette_; }

    // The nearest entry of colour 0xRRGGBB (bits above 23 ignored).
    std::uint8_t entryOf(std::uint32_t colour) {
        colour &= 0xFFFFFFu;
        const std::size_t cell = ColourCells::cellOf(colour);
        std::uint32_t found = cells_[cell];
        if (found < 256) return static_cast<std::uint8_t>(found);
        if (found == kUnresolved) {
            found = resolveCell(cell);
            if (found < 256) return static_cast<std::uint8_t>(found);
        }
        return nearestCandidate(found, colour);
    }
    std::uint8_t entryOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return entryOf(packColour(red, green, blue));
    }

    // Converts count pixels of three bytes each (blue, green, red) to entries.
    void convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count);

    // Finds now the candidates of every cell whose bit is set in usedCells
    // (bit c % 64 of word c / 64 for ColourCells' cell c), so that looking
    // up their colours changes nothing.  False when they do not all fit the
    // pool; then only some are found.
    bool resolveCells(const std::vector<std::uint64_t>& usedCells);
    // The nearest entry, as entryOf gives it, without finding anything: a
    // colour of a cell not found yet is measured against every entry.
    // Changes nothing, so several threads may call it at once (while none
    // calls the other lookups).
    std::uint8_t entryOfResolved(std::uint32_t colour) const {
        colour &= 0xFFFFFFu;
        const std::uint32_t found = cells_[ColourCells::cellOf(colour)];
        if (found < 256) return static_cast<std::uint8_t>(found);
        if (found == kUnresolved) return nearestOfAll(colour);
        return nearestCandidate(found, colour);
    }

    // The entries of all 32,768 X1R5G5B5 colours (bit 15 clear), each
    // expanded to 24 bits by expandRgb555 (palette.h).  Made on the first
    // call after setPalette.
    const std::array<std::uint8_t, kRgb555Count>& rgb555Entries();

    // How far apart the palette's entries lie near colour: the distance from
    // the entry nearest to the centre of the colour's cell to the nearest
    // entry of another colour, rounded, at most 255 (0 for a palette of one
    // colour).  The spacings are measured at the first call after
    // setPalette and kept from then on (cells found before it are found
    // again); a palette never asked for them costs nothing for them.
    std::uint8_t spacingAt(std::uint32_t colour) {
        colour &= 0xFFFFFFu;
        if (cellSpacing_.empty()) keepSpacings();
        const std::size_t cell = ColourCells::cellOf(colour);
        if (cells_[cell] == kUnresolved) resolveCell(cell);
        return cellSpacing_[cell];
    }

    // The palette's usable entries that do not repeat an earlier usable one, in index
    // order: their indexes and components (as lanes), and by palette index
    // each one's place among them (a repeat keeps whatever was there: it is
    // never a nearest entry).  MixSearch walks them too.
    struct LiveEntries {
        std::size_t count = 0;
        alignas(64) std::array<std::uint8_t, 256> index{};
        alignas(64) std::array<std::int32_t, 256> red{};
        alignas(64) std::array<std::int32_t, 256> green{};
        alignas(64) std::array<std::int32_t, 256> blue{};
        std::array<std::uint8_t, 256> placeOf{};
    };
    const LiveEntries& liveEntries() const { return live_; }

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

    std::uint32_t resolveCell(std::size_t cell);
    void noteFound(std::size_t cell);
    void forgetCells();
    void keepSpacings();
    void measureEntrySpacings();
    void resolveBlock(std::size_t block);
    std::uint8_t nearestCandidate(std::uint32_t found, std::uint32_t colour) const;
    std::uint8_t nearestOfAll(std::uint32_t colour) const;

    Palette palette_{};
    LiveEntries live_;
    // The same components as 16-bit lanes, padded with kFarLane to 256
    // (the cell and block search measures eight entries at once).
    alignas(16) std::array<std::int16_t, 256> liveRed16_{};
    alignas(16) std::array<std::int16_t, 256> liveGreen16_{};
    alignas(16) std::array<std::int16_t, 256> liveBlue16_{};
    std::array<std::uint8_t, 256> entrySpacing_{};

    // Blocks of 16 x 16 x 16 colours (4 x 4 x 4 cells) keep the entries that
    // can be nearest in them, so that a cell is measured against those
    // only.  A block's places are live places, in order, from places in
    // blockPlaces_; its lanes, red, green and blue, each count rounded up
    // to eight long (padded with kFarLane), from lanes in blockLanes_.  When
    // the pools would outgrow kBlockPoolCapacity places, every block is
    // forgotten (cells keep their own lists).
    using BlockGrid = ColourGrid<4>;
    static constexpr std::size_t kBlockPoolCapacity = std::size_t{1} << 17;
    static constexpr std::uint16_t kBlockUnresolved = 0xFFFF;
    static constexpr std::int16_t kFarLane = 4000;  // far outside the cube: never a candidate
    struct Block {
        std::uint32_t places = 0, lanes = 0;
        std::uint16_t count = kBlockUnresolved;
    };
    std::vector<Block> blocks_;
    std::vector<std::uint8_t> blockPlaces_;
    std::vector<std::int16_t> blockLanes_;

    std::vector<std::uint32_t> cells_;
    // The cells found since all were last forgotten, while there are at
    // most kFewCells of them (manyFound_ once there are more, or while the
    // first palette is kept: palettesSet_ counts palettes up to 2).
    static constexpr std::size_t kFewCells = ColourCells::kCount / 16;
    std::vector<std::uint32_t> foundCells_;
    bool manyFound_ = true;
    int palettesSet_ = 0;
    std::vector<std::uint8_t> cellSpacing_;  // empty until spacingAt is first asked
    std::vector<Candidate> pool_;
    std::array<std::uint8_t, kRgb555Count> rgb555Entries_{};
    bool rgb555Made_ = false;
};

}  // namespace reelpack
