// The nearest palette entry of a 24-bit colour: the candidate search per cell.
#include "colour/nearestentry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace reelpack {

namespace {

std::int32_t square(std::int32_t value) { return value * value; }

}  // namespace

NearestEntry::NearestEntry() : NearestEntry(Palette{}) {}

NearestEntry::NearestEntry(const Palette& palette, const EntryMask& usable)
    : blocks_(BlockGrid::kCount), cells_(ColourCells::kCount, kUnresolved) {
    pool_.reserve(kPoolCapacity);
    blockPlaces_.reserve(kBlockPoolCapacity);
    blockLanes_.reserve(3 * (kBlockPoolCapacity + 7 * BlockGrid::kCount));
    setPalette(palette, usable);
}

void NearestEntry::setPalette(const Palette& palette, const EntryMask& givenUsable) {
    const EntryMask usable = givenUsable.none() ? EntryMask().set() : givenUsable;
    palette_ = palette;
    live_.count = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (!usable[i]) continue;
        // A repeat of an earlier usable entry only ties with it, which has
        // the lower index.
        bool repeat = false;
        for (std::size_t k = 0; k < live_.count && !repeat; ++k) repeat = palette[live_.index[k]] == palette[i];
        if (repeat) continue;
        live_.index[live_.count] = static_cast<std::uint8_t>(i);
        live_.placeOf[i] = static_cast<std::uint8_t>(live_.count);
        live_.red[live_.count] = palette[i].red;
        live_.green[live_.count] = palette[i].green;
        live_.blue[live_.count] = palette[i].blue;
        liveRed16_[live_.count] = palette[i].red;
        liveGreen16_[live_.count] = palette[i].green;
        liveBlue16_[live_.count] = palette[i].blue;
        ++live_.count;
    }
    // Lanes past the last entry, measured eight at a time, lie far outside
    // the cube: never a candidate, never the nearest.
    for (std::size_t k = live_.count; k < liveRed16_.size(); ++k) liveRed16_[k] = liveGreen16_[k] = liveBlue16_[k] = kFarLane;
    // The spacings are measured when first asked for (keepSpacings).
    cellSpacing_.clear();
    if (palettesSet_ < 2) ++palettesSet_;
    forgetCells();
    pool_.clear();
    for (Block& each : blocks_) each.count = kBlockUnresolved;
    blockPlaces_.clear();
    blockLanes_.clear();
    rgb555Made_ = false;
}

namespace {

#if defined(REELPACK_SSE2)

// The squared distances to a cell (ColourCells::kSide values from low on
// each axis) of eight entries, lanes of 16 bits, as two halves of four
// 32-bit lanes: least, from the nearest colour of the cell (0 inside it);
// greatest, from the farthest.  A reach is at most kFarLane (the padding), so each square
// and their sum fit their lanes.
struct CellReach {
    __m128i leastLow, leastHigh, greatestLow, greatestHigh;
};

inline __m128i sumOfSquares(__m128i red, __m128i green, __m128i blue, bool high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = high ? _mm_unpackhi_epi16(red, green) : _mm_unpacklo_epi16(red, green);
    const __m128i single = high ? _mm_unpackhi_epi16(blue, zero) : _mm_unpacklo_epi16(blue, zero);
    return _mm_add_epi32(_mm_madd_epi16(pairs, pairs), _mm_madd_epi16(single, single));
}

inline __m128i minimum32(__m128i a, __m128i b) {
    const __m128i aBelow = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aBelow, a), _mm_andnot_si128(aBelow, b));
}

#else

// How far value lies outside low .. low + side - 1 (0 inside), and how
// far it lies from the farther end of that range.
std::int32_t leastReach(std::int32_t value, std::int32_t low, std::int32_t side) {
    return std::max({0, low - value, value - (low + side - 1)});
}
std::int32_t greatestReach(std::int32_t value, std::int32_t low, std::int32_t side) {
    return std::max(value - low, low + side - 1 - value);
}

#endif

// Entries as lanes of 16 bits, one array a component.
struct EntryLanes {
    const std::int16_t* red;
    const std::int16_t* green;
    const std::int16_t* blue;
};

// Measures count entries, given as lanes of 16 bits (padded to a multiple
// of eight with far-off values), against the box of side values from
// (redLow, greenLow, blueLow) on each axis: each entry's least squared
// distance to the box into leastDistance; answers the least of their
// greatest squared distances to it.
std::int32_t measureBox(const EntryLanes& lanes, std::size_t count, std::int32_t redLow, std::int32_t greenLow,
                        std::int32_t blueLow, std::int32_t side, std::int32_t* leastDistance) {
#if defined(REELPACK_SSE2)
    const __m128i zero = _mm_setzero_si128();
    const __m128i low[3] = {_mm_set1_epi16(static_cast<std::int16_t>(redLow)),
                            _mm_set1_epi16(static_cast<std::int16_t>(greenLow)),
                            _mm_set1_epi16(static_cast<std::int16_t>(blueLow))};
    const __m128i width = _mm_set1_epi16(static_cast<std::int16_t>(side - 1));
    const std::int16_t* components[3] = {lanes.red, lanes.green, lanes.blue};
    __m128i smallest = _mm_set1_epi32(0x7FFFFFFF);
    for (std::size_t k = 0; k < count; k += 8) {
        __m128i least[3], greatest[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(components[c] + k));
            const __m128i above = _mm_sub_epi16(value, low[c]);  // from the box's low end
            const __m128i below = _mm_sub_epi16(width, above);   // to its high end
            least[c] = _mm_max_epi16(_mm_max_epi16(_mm_sub_epi16(zero, above), _mm_sub_epi16(zero, below)), zero);
            greatest[c] = _mm_max_epi16(above, below);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(leastDistance + k), sumOfSquares(least[0], least[1], least[2], false));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(leastDistance + k + 4), sumOfSquares(least[0], least[1], least[2], true));
        smallest = minimum32(smallest, sumOfSquares(greatest[0], greatest[1], greatest[2], false));
        smallest = minimum32(smallest, sumOfSquares(greatest[0], greatest[1], greatest[2], true));
    }
    smallest = minimum32(smallest, _mm_shuffle_epi32(smallest, _MM_SHUFFLE(1, 0, 3, 2)));
    smallest = minimum32(smallest, _mm_shuffle_epi32(smallest, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(smallest);
#else
    std::int32_t smallestGreatest = 0x7FFFFFFF;
    for (std::size_t k = 0; k < count; ++k) {
        leastDistance[k] = square(leastReach(lanes.red[k], redLow, side)) +
                           square(leastReach(lanes.green[k], greenLow, side)) +
                           square(leastReach(lanes.blue[k], blueLow, side));
        const std::int32_t greatest = square(greatestReach(lanes.red[k], redLow, side)) +
                                      square(greatestReach(lanes.green[k], greenLow, side)) +
                                      square(greatestReach(lanes.blue[k], blueLow, side));
        smallestGreatest = std::min(smallestGreatest, greatest);
    }
    return smallestGreatest;
#endif
}

// The places below count whose leastDistance is no more than
// smallestGreatest, in order, into places; answers how many.
std::size_t collectCandidates(const std::int32_t* leastDistance, std::size_t count, std::int32_t smallestGreatest,
                              std::uint8_t* places) {
    std::size_t found = 0;
#if defined(REELPACK_SSE2)
    const __m128i bar = _mm_set1_epi32(smallestGreatest);
    for (std::size_t k = 0; k < count; k += 4) {
        const __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leastDistance + k));
        unsigned near = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(least, bar)))) & 0xFu;
        if (count - k < 4) near &= (1u << (count - k)) - 1;
        for (; near != 0; near &= near - 1) places[found++] = static_cast<std::uint8_t>(k + static_cast<std::size_t>(std::countr_zero(near)));
    }
#else
    for (std::size_t k = 0; k < count; ++k) {
        places[found] = static_cast<std::uint8_t>(k);
        found += leastDistance[k] <= smallestGreatest;
    }
#endif
    return found;
}

}  // namespace

// Finds the block's candidates: the live places of the entries that can be
// nearest to some colour of the block, as for a cell (see the header), with
// their components as lanes for measuring the block's cells.
void NearestEntry::resolveBlock(std::size_t block) {
    alignas(64) std::int32_t leastDistance[256];
    const EntryLanes live{liveRed16_.data(), liveGreen16_.data(), liveBlue16_.data()};
    const std::int32_t smallestGreatest =
        measureBox(live, live_.count, BlockGrid::redLow(block), BlockGrid::greenLow(block), BlockGrid::blueLow(block),
                   BlockGrid::kSide, leastDistance);
    alignas(64) std::uint8_t places[256];
    const std::size_t count = collectCandidates(leastDistance, live_.count, smallestGreatest, places);
    const std::size_t padded = (count + 7) & ~std::size_t{7};
    if (blockPlaces_.size() + count > kBlockPoolCapacity) {
        for (Block& each : blocks_) each.count = kBlockUnresolved;
        blockPlaces_.clear();
        blockLanes_.clear();
    }
    Block& found = blocks_[block];
    found.places = static_cast<std::uint32_t>(blockPlaces_.size());
    found.lanes = static_cast<std::uint32_t>(blockLanes_.size());
    found.count = static_cast<std::uint16_t>(count);
    blockPlaces_.insert(blockPlaces_.end(), places, places + count);
    for (const std::array<std::int16_t, 256>* component : {&liveRed16_, &liveGreen16_, &liveBlue16_}) {
        for (std::size_t i = 0; i < padded; ++i) blockLanes_.push_back(i < count ? (*component)[places[i]] : kFarLane);
    }
}

// Finds the cell's candidates (see the header) and the spacing near it.
// They are sought among its block's candidates only, which hold every entry
// that can be nearest in the cell; the least greatest distance is then
// taken over fewer entries and may come out larger, which keeps an entry or
// two more than need be but never loses one.
std::uint32_t NearestEntry::resolveCell(std::size_t cell) {
    const std::int32_t redLow = ColourCells::redLow(cell), greenLow = ColourCells::greenLow(cell),
                       blueLow = ColourCells::blueLow(cell);
    // The block the cell lies in is that of the cell's lowest colour.
    const std::uint32_t corner = static_cast<std::uint32_t>(redLow) << 16 |
                                 static_cast<std::uint32_t>(greenLow) << 8 | static_cast<std::uint32_t>(blueLow);
    const std::size_t block = BlockGrid::cellOf(corner);
    if (blocks_[block].count == kBlockUnresolved) resolveBlock(block);
    const Block& inBlock = blocks_[block];
    const std::size_t padded = (inBlock.count + 7u) & ~std::size_t{7};
    const std::int16_t* lanes = blockLanes_.data() + inBlock.lanes;
    alignas(64) std::int32_t leastDistance[256];
    const std::int32_t smallestGreatest = measureBox({lanes, lanes + padded, lanes + 2 * padded}, inBlock.count,
                                                     redLow, greenLow, blueLow, ColourCells::kSide, leastDistance);
    alignas(64) std::uint8_t places[256];
    const std::size_t count = collectCandidates(leastDistance, inBlock.count, smallestGreatest, places);
    for (std::size_t i = 0; i < count; ++i) places[i] = blockPlaces_[inBlock.places + places[i]];
    const std::size_t first = places[0];  // there is always one: the entry of smallestGreatest
    // The spacing near the cell is that of the candidate nearest its centre.
    const std::int32_t half = ColourCells::kSide / 2;
    const std::uint32_t centre = static_cast<std::uint32_t>(redLow + half) << 16 |
                                 static_cast<std::uint32_t>(greenLow + half) << 8 |
                                 static_cast<std::uint32_t>(blueLow + half);
    if (count == 1) {
        noteFound(cell);
        cells_[cell] = live_.index[first];
        if (!cellSpacing_.empty()) cellSpacing_[cell] = entrySpacing_[live_.index[first]];
        return cells_[cell];
    }
    if (pool_.size() + count > kPoolCapacity) {
        forgetCells();
        pool_.clear();
    }
    const std::size_t start = pool_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = places[i];
        pool_.push_back({live_.index[k], static_cast<std::uint8_t>(live_.red[k]),
                         static_cast<std::uint8_t>(live_.green[k]), static_cast<std::uint8_t>(live_.blue[k])});
    }
    const std::uint32_t found = kListFlag | static_cast<std::uint32_t>(start) << 8 |
                                static_cast<std::uint32_t>(count - 1);
    noteFound(cell);
    cells_[cell] = found;
    if (!cellSpacing_.empty()) cellSpacing_[cell] = entrySpacing_[nearestCandidate(found, centre)];
    return found;
}

// A palette of a frame (-best) meets a few thousand cells: forgetting only
// those is far less than rewriting all 262,144 (a megabyte) every frame.
// The cells are listed only once the palette has changed: a search that
// keeps one palette (-global, -palette) never forgets, and needs no list.
void NearestEntry::noteFound(std::size_t cell) {
    if (manyFound_) return;
    if (foundCells_.size() < kFewCells) foundCells_.push_back(static_cast<std::uint32_t>(cell));
    else manyFound_ = true;
}

void NearestEntry::forgetCells() {
    if (manyFound_) {
        std::fill(cells_.begin(), cells_.end(), kUnresolved);
    } else {
        for (const std::uint32_t cell : foundCells_) cells_[cell] = kUnresolved;
    }
    foundCells_.clear();
    manyFound_ = palettesSet_ < 2;
}

// Each entry's distance to the nearest entry of another colour.
void NearestEntry::measureEntrySpacings() {
    entrySpacing_.fill(0);
    for (std::size_t a = 0; a < live_.count; ++a) {
        std::int32_t least = -1;
        for (std::size_t b = 0; b < live_.count; ++b) {
            if (a == b) continue;
            const std::int32_t distance = square(live_.red[a] - live_.red[b]) +
                                          square(live_.green[a] - live_.green[b]) +
                                          square(live_.blue[a] - live_.blue[b]);
            if (least < 0 || distance < least) least = distance;
        }
        const double spacing = least < 0 ? 0.0 : std::sqrt(static_cast<double>(least));
        entrySpacing_[live_.index[a]] = static_cast<std::uint8_t>(std::min(255.0, spacing + 0.5));
    }
}

void NearestEntry::keepSpacings() {
    measureEntrySpacings();
    cellSpacing_.assign(ColourCells::kCount, 0);
    forgetCells();
    pool_.clear();
}

// The nearest of a cell's candidates, which are in index order: of equal
// distances the first.  Each distance is packed with the candidate's place
// below it, so that the least key is the answer and the loop has no branch
// to mispredict (noisy colours meet cells of several candidates).
std::uint8_t NearestEntry::nearestCandidate(std::uint32_t found, std::uint32_t colour) const {
    const Candidate* candidate = pool_.data() + ((found & ~kListFlag) >> 8);
    const std::size_t count = (found & 0xFF) + 1;
    const auto red = static_cast<std::int32_t>(colour >> 16), green = static_cast<std::int32_t>((colour >> 8) & 0xFF),
               blue = static_cast<std::int32_t>(colour & 0xFF);
    std::uint32_t leastKey = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < count; ++k) {
        const auto distance = static_cast<std::uint32_t>(square(candidate[k].red - red) +
                                                         square(candidate[k].green - green) +
                                                         square(candidate[k].blue - blue));
        leastKey = std::min(leastKey, distance << 8 | static_cast<std::uint32_t>(k));
    }
    return candidate[leastKey & 0xFF].index;
}

void NearestEntry::convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count) {
    entriesOfRow(bgr, indexes, count, [this](std::uint32_t colour) { return entryOf(colour); });
}

bool NearestEntry::resolveCells(const std::vector<std::uint64_t>& usedCells) {
    const std::size_t words = std::min(usedCells.size(), ColourCells::kCount / 64);
    for (std::size_t word = 0; word < words; ++word) {
        for (std::uint64_t bits = usedCells[word]; bits != 0; bits &= bits - 1) {
            const std::size_t cell = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (cells_[cell] != kUnresolved) continue;
            // A cell has at most 256 candidates: with room for them, finding
            // it never empties the pool and forgets the cells found before.
            if (pool_.size() + 256 > kPoolCapacity) return false;
            resolveCell(cell);
        }
    }
    return true;
}

// The nearest entry by measuring every one (the lowest index of the
// nearest, as the candidates give it).
std::uint8_t NearestEntry::nearestOfAll(std::uint32_t colour) const {
    const auto red = static_cast<std::int32_t>(colour >> 16), green = static_cast<std::int32_t>((colour >> 8) & 0xFF),
               blue = static_cast<std::int32_t>(colour & 0xFF);
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    std::size_t nearest = 0;
    for (std::size_t k = 0; k < live_.count; ++k) {
        const std::int32_t distance = square(live_.red[k] - red) + square(live_.green[k] - green) + square(live_.blue[k] - blue);
        if (distance < least) {
            least = distance;
            nearest = k;
        }
    }
    return live_.index[nearest];
}

const std::array<std::uint8_t, NearestEntry::kRgb555Count>& NearestEntry::rgb555Entries() {
    if (!rgb555Made_) {
        for (std::size_t word = 0; word < kRgb555Count; ++word) {
            rgb555Entries_[word] = entryOf(expandRgb555(static_cast<std::uint16_t>(word)));
        }
        rgb555Made_ = true;
    }
    return rgb555Entries_;
}

}  // namespace reelpack
