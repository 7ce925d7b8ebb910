// The movie's colours counted: the cells, the exact colours and the halving
// that keeps their counts in 32 bits.
#include "colour/colourhistogram.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>

#include "colour/palette.h"

namespace reelpack {

namespace {

// When a cell's count would pass this, every cell (and exact count) is
// halved first: counts stay at most the limit and a cell's offset sums
// (offsets up to 3) at most three times it, inside 32 bits.  Halving only
// then, not every so many pixels, keeps the frames of a long movie weighing
// alike: the halving scales all counts by the same factor.
constexpr std::uint32_t kCountLimit = std::uint32_t{1} << 30;
constexpr std::uint64_t kLargestChunk = kCountLimit / 2;

constexpr int kExactSlotBits = 17;
constexpr std::size_t kExactSlotCount = std::size_t{1} << kExactSlotBits;
static_assert(kExactSlotCount == 2 * ColourHistogram::kExactLimit);
constexpr std::uint32_t kExactPresent = 1u << 24;
constexpr std::uint32_t kFibonacciMultiplier = 2654435769u;  // 2^32 / golden ratio

// A component's cell bits (its top six) spread three apart, from bit
// `place` up: red's from bit 2, green's from 1 and blue's from 0 make the
// Z-order place of the colour's cell.
struct SpreadBits {
    std::array<std::uint32_t, 256> ofValue{};
    constexpr explicit SpreadBits(int place) {
        for (std::uint32_t value = 0; value < 256; ++value) {
            const std::uint32_t bits = value >> ColourCells::kOffsetBits;
            for (int bit = 0; bit < ColourCells::kBits; ++bit) {
                ofValue[value] |= ((bits >> bit) & 1u) << (3 * bit + place);
            }
        }
    }
};
constexpr SpreadBits kRedBits{2}, kGreenBits{1}, kBlueBits{0};

}  // namespace

std::size_t ColourHistogram::storedCellOf(std::uint32_t colour) {
    return kRedBits.ofValue[(colour >> 16) & 0xFF] | kGreenBits.ofValue[(colour >> 8) & 0xFF] |
           kBlueBits.ofValue[colour & 0xFF];
}

std::size_t ColourHistogram::storedAt(std::size_t cellNumber) {
    const auto low = [](std::size_t bits) { return static_cast<std::uint32_t>(ColourCells::lowOf(bits)); };
    return storedCellOf(low(cellNumber >> (2 * ColourCells::kBits)) << 16 | low(cellNumber >> ColourCells::kBits) << 8 |
                        low(cellNumber));
}

template <typename T>
ColourHistogram::ZeroedBlock<T> ColourHistogram::zeroedBlock(std::size_t count) {
    ZeroedBlock<T> block(static_cast<T*>(std::calloc(count, sizeof(T))));
    if (!block) throw std::bad_alloc();
    return block;
}

ColourHistogram::ColourHistogram()
    : cells_(zeroedBlock<Cell>(ColourCells::kCount)), exactSlots_(zeroedBlock<std::uint64_t>(kExactSlotCount)) {}

// Runs of one colour are counted first and added to their cell at once:
// flat areas cost one comparison a pixel.
void ColourHistogram::add(const std::uint8_t* bgr, std::size_t pixelCount, std::uint32_t times) {
    if (pixelCount == 0 || times == 0) return;
    std::uint32_t runColour = bgrColour(bgr);
    std::uint64_t runLength = 1;
    for (std::size_t i = 1; i + 1 < pixelCount; ++i) {
        const std::uint32_t colour = bgrColour(bgr + 3 * i, true);
        if (colour == runColour) {
            ++runLength;
            continue;
        }
        addRun(runColour, runLength * times);
        runColour = colour;
        runLength = 1;
    }
    if (pixelCount > 1) {
        const std::uint32_t last = bgrColour(bgr + 3 * (pixelCount - 1));
        if (last == runColour) {
            ++runLength;
        } else {
            addRun(runColour, runLength * times);
            runColour = last;
            runLength = 1;
        }
    }
    addRun(runColour, runLength * times);
}

void ColourHistogram::addRgb555(const std::uint16_t* colours, std::size_t pixelCount) {
    std::size_t i = 0;
    while (i < pixelCount) {
        const std::uint16_t word = colours[i] & 0x7FFF;
        std::size_t end = i + 1;
        while (end < pixelCount && (colours[end] & 0x7FFF) == word) ++end;
        addRun(expandRgb555(word), end - i);
        i = end;
    }
}

void ColourHistogram::addColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                std::uint64_t pixelCount) {
    if (pixelCount == 0) return;
    addRun(packColour(red, green, blue), pixelCount);
}

// While the exact colours are counted and too few pixels have come for any
// count to need halving, the exact count is all a run changes: the cells
// are made from the exact colours when first needed (catchUpCells).  Sums
// of the same counts, they are the cells adding every run would give.
// Most later runs fit their cell as it is: one look at the cell serves.
void ColourHistogram::addRun(std::uint32_t colour, std::uint64_t count) {
    if (count == 0) return;
    if (cellsBehind_) {
        if (exactKnown_ && count <= kCountLimit && pixelTotal_ <= kCountLimit - count &&
            noteExactColourAlone(colour, static_cast<std::uint32_t>(count))) {
            pixelTotal_ += count;
            return;
        }
        catchUpCells();
    }
    Cell& cell = cells_[storedCellOf(colour)];
    if (count > kLargestChunk || cell.count + count > kCountLimit) {
        addLongRun(colour, count);
        return;
    }
    pixelTotal_ += count;
    addToCell(cell, colour, static_cast<std::uint32_t>(count));
    if (exactKnown_) noteExactColour(colour, static_cast<std::uint32_t>(count));
}

void ColourHistogram::addLongRun(std::uint32_t colour, std::uint64_t count) {
    pixelTotal_ += count;
    while (count > 0) {
        const std::uint64_t chunk = std::min(count, kLargestChunk);
        if (cells_[storedCellOf(colour)].count + chunk > kCountLimit) halveCells();
        addToCell(cells_[storedCellOf(colour)], colour, static_cast<std::uint32_t>(chunk));
        if (exactKnown_) noteExactColour(colour, static_cast<std::uint32_t>(chunk));
        count -= chunk;
    }
}

void ColourHistogram::addToCell(Cell& cell, std::uint32_t colour, std::uint32_t count) {
    cell.count += count;
    cell.redSum += ((colour >> 16) & ColourCells::kOffsetMask) * count;
    cell.greenSum += ((colour >> 8) & ColourCells::kOffsetMask) * count;
    cell.blueSum += (colour & ColourCells::kOffsetMask) * count;
}

// Counts a run in the exact colours only; false, and nothing counted, when
// its colour would be one too many.
bool ColourHistogram::noteExactColourAlone(std::uint32_t colour, std::uint32_t count) {
    const std::size_t slot = exactSlotOf(colour);
    if (exactSlots_[slot] == 0) {
        if (exactCount_ == kExactLimit) return false;
        exactSlots_[slot] = std::uint64_t{colour | kExactPresent} << 32;
        ++exactCount_;
    }
    // Counts stay below kCountLimit (those of the cells do): no carry into the key.
    exactSlots_[slot] += count;
    return true;
}

// Adds every exact colour to its cell, and from then on every run.
void ColourHistogram::catchUpCells() const {
    cellsBehind_ = false;
    if (!exactKnown_) return;
    for (const std::uint64_t slot : std::span<const std::uint64_t>(exactSlots_.get(), kExactSlotCount)) {
        if (slot == 0) continue;
        const auto colour = static_cast<std::uint32_t>(slot >> 32) & 0xFFFFFFu;
        addToCell(cells_[storedCellOf(colour)], colour, static_cast<std::uint32_t>(slot));
    }
}

// The slot of colour in the exact table, or the empty slot where it would go.
std::size_t ColourHistogram::exactSlotOf(std::uint32_t colour) const {
    const std::uint64_t key = colour | kExactPresent;
    std::size_t slot = (colour * kFibonacciMultiplier) >> (32 - kExactSlotBits);
    while (exactSlots_[slot] != 0 && exactSlots_[slot] >> 32 != key) slot = (slot + 1) & (kExactSlotCount - 1);
    return slot;
}

void ColourHistogram::noteExactColour(std::uint32_t colour, std::uint32_t count) {
    if (noteExactColourAlone(colour, count)) return;
    // One colour too many: from here on the cells alone describe the movie.
    exactKnown_ = false;
    exactSlots_.reset();
}

std::uint32_t ColourHistogram::exactCount(std::uint32_t colour) const {
    if (!exactKnown_) return 0;
    return static_cast<std::uint32_t>(exactSlots_[exactSlotOf(colour & 0xFFFFFFu)]);
}

std::vector<std::uint64_t> ColourHistogram::usedCells() const {
    if (cellsBehind_) catchUpCells();
    std::vector<std::uint64_t> used(ColourCells::kCount / 64, 0);
    for (std::size_t cell = 0; cell < ColourCells::kCount; ++cell) {
        if (cells_[storedAt(cell)].count > 0) used[cell / 64] |= std::uint64_t{1} << (cell % 64);
    }
    return used;
}

// Halves every count, rounding up so that no colour is lost, and scales the
// sums by the same factor, rounded, so that each cell's mean stays where it
// was (halving the sums on their own would drift a small cell's mean).
void ColourHistogram::halveCells() {
    for (Cell& cell : std::span<Cell>(cells_.get(), ColourCells::kCount)) {
        if (cell.count == 0) continue;
        const std::uint64_t count = cell.count, halved = (count + 1) >> 1;
        const auto scale = [&](std::uint32_t sum) {
            return static_cast<std::uint32_t>((sum * halved + count / 2) / count);
        };
        cell.redSum = scale(cell.redSum);
        cell.greenSum = scale(cell.greenSum);
        cell.blueSum = scale(cell.blueSum);
        cell.count = static_cast<std::uint32_t>(halved);
    }
    if (!exactKnown_) return;
    for (std::uint64_t& slot : std::span<std::uint64_t>(exactSlots_.get(), kExactSlotCount)) {
        if (slot == 0) continue;  // an empty slot stays unwritten
        const auto count = static_cast<std::uint32_t>(slot);
        slot = (slot - count) | ((count + 1) >> 1);
    }
}

std::vector<std::uint32_t> ColourHistogram::exactColours() const {
    std::vector<std::uint32_t> colours;
    if (!exactKnown_) return colours;
    for (const std::uint64_t slot : std::span<const std::uint64_t>(exactSlots_.get(), kExactSlotCount)) {
        if (slot != 0) colours.push_back(static_cast<std::uint32_t>(slot >> 32) & 0xFFFFFFu);
    }
    std::sort(colours.begin(), colours.end());
    return colours;
}

}  // namespace reelpack
