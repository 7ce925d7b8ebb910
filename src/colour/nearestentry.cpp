// The nearest palette entry of a 24-bit colour: the candidate search per cell.
#include "colour/nearestentry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "colour/patternnoise.h"

namespace reelpack {

namespace {

std::int32_t square(std::int32_t value) { return value * value; }

}  // namespace

NearestEntry::NearestEntry() : NearestEntry(Palette{}) {}

NearestEntry::NearestEntry(const Palette& palette)
    : blocks_(BlockGrid::kCount), cells_(ColourCells::kCount, kUnresolved) {
    pool_.reserve(kPoolCapacity);
    blockPlaces_.reserve(kBlockPoolCapacity);
    blockLanes_.reserve(3 * (kBlockPoolCapacity + 7 * BlockGrid::kCount));
    setPalette(palette);
}

void NearestEntry::setPalette(const Palette& palette) {
    palette_ = palette;
    liveCount_ = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const bool repeat = std::find(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(i),
                                      palette[i]) != palette.begin() + static_cast<std::ptrdiff_t>(i);
        if (repeat) continue;
        liveIndex_[liveCount_] = static_cast<std::uint8_t>(i);
        liveOf_[i] = static_cast<std::uint8_t>(liveCount_);
        liveRed_[liveCount_] = palette[i].red;
        liveGreen_[liveCount_] = palette[i].green;
        liveBlue_[liveCount_] = palette[i].blue;
        liveRed16_[liveCount_] = palette[i].red;
        liveGreen16_[liveCount_] = palette[i].green;
        liveBlue16_[liveCount_] = palette[i].blue;
        ++liveCount_;
    }
    // Lanes past the last entry, measured eight at a time, lie far outside
    // the cube: never a candidate, never the nearest.
    for (std::size_t k = liveCount_; k < liveRed16_.size(); ++k) liveRed16_[k] = liveGreen16_[k] = liveBlue16_[k] = kFarLane;
    // Each entry's distance to the nearest entry of another colour.
    entrySpacing_.fill(0);
    for (std::size_t a = 0; a < liveCount_; ++a) {
        std::int32_t least = -1;
        for (std::size_t b = 0; b < liveCount_; ++b) {
            if (a == b) continue;
            const std::int32_t distance = square(liveRed_[a] - liveRed_[b]) +
                                          square(liveGreen_[a] - liveGreen_[b]) +
                                          square(liveBlue_[a] - liveBlue_[b]);
            if (least < 0 || distance < least) least = distance;
        }
        const double spacing = least < 0 ? 0.0 : std::sqrt(static_cast<double>(least));
        entrySpacing_[liveIndex_[a]] = static_cast<std::uint8_t>(std::min(255.0, spacing + 0.5));
    }
    std::fill(cells_.begin(), cells_.end(), kUnresolved);
    pool_.clear();
    for (Block& each : blocks_) each.count = kBlockUnresolved;
    blockPlaces_.clear();
    blockLanes_.clear();
    rgb555Made_ = false;
    std::fill(mixSlots_.begin(), mixSlots_.end(), 0);
    neighboursSorted_.fill(0);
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
        measureBox(live, liveCount_, BlockGrid::redLow(block), BlockGrid::greenLow(block), BlockGrid::blueLow(block),
                   BlockGrid::kSide, leastDistance);
    alignas(64) std::uint8_t places[256];
    const std::size_t count = collectCandidates(leastDistance, liveCount_, smallestGreatest, places);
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
        cells_[cell] = liveIndex_[first];
        if (!cellSpacing_.empty()) cellSpacing_[cell] = entrySpacing_[liveIndex_[first]];
        return cells_[cell];
    }
    if (pool_.size() + count > kPoolCapacity) {
        std::fill(cells_.begin(), cells_.end(), kUnresolved);
        pool_.clear();
    }
    const std::size_t start = pool_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = places[i];
        pool_.push_back({liveIndex_[k], static_cast<std::uint8_t>(liveRed_[k]),
                         static_cast<std::uint8_t>(liveGreen_[k]), static_cast<std::uint8_t>(liveBlue_[k])});
    }
    const std::uint32_t found = kListFlag | static_cast<std::uint32_t>(start) << 8 |
                                static_cast<std::uint32_t>(count - 1);
    cells_[cell] = found;
    if (!cellSpacing_.empty()) cellSpacing_[cell] = entrySpacing_[nearestCandidate(found, centre)];
    return found;
}

void NearestEntry::keepSpacings() {
    cellSpacing_.assign(ColourCells::kCount, 0);
    std::fill(cells_.begin(), cells_.end(), kUnresolved);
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

namespace {

// Room left for rounding when screening: the float cost of the search is
// off by a few units in its 24th bit of |b - a|^2 + |c - a|^2, the screen's
// own float sums by less than that again.
constexpr double kScreenRoom = 1e-4;

#if defined(REELPACK_SSE2)

// The screen of eight neighbours of a, from their differences b - a (lanes
// of 16 bits): bit j set where the j-th may beat best, that is where along
// > 0 and |b - a|^2 (|b - a|^2 least - best) - along^2 is no more than
// kScreenRoom |b - a|^2 (|b - a|^2 + alone).  offRedGreen holds c - a's red
// and green as a pair of 16-bit lanes in each 32-bit lane, offBlue its blue
// and 0.
unsigned screenEight(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue,
                     __m128i offRedGreen, __m128i offBlue, std::int32_t alone, float leastNoise, float best) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue));
    const __m128 noise = _mm_set1_ps(leastNoise), bestCost = _mm_set1_ps(best);
    const __m128 room = _mm_set1_ps(static_cast<float>(kScreenRoom)), aloneF = _mm_set1_ps(static_cast<float>(alone));
    unsigned passing = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i pairs = half ? _mm_unpackhi_epi16(r, g) : _mm_unpacklo_epi16(r, g);
        const __m128i single = half ? _mm_unpackhi_epi16(b, zero) : _mm_unpacklo_epi16(b, zero);
        const __m128i spanI = _mm_add_epi32(_mm_madd_epi16(pairs, pairs), _mm_madd_epi16(single, single));
        const __m128i alongI = _mm_add_epi32(_mm_madd_epi16(pairs, offRedGreen), _mm_madd_epi16(single, offBlue));
        const __m128 span = _mm_cvtepi32_ps(spanI), along = _mm_cvtepi32_ps(alongI);
        const __m128 bound = _mm_sub_ps(_mm_mul_ps(span, _mm_sub_ps(_mm_mul_ps(span, noise), bestCost)),
                                        _mm_mul_ps(along, along));
        const __m128 bar = _mm_mul_ps(room, _mm_mul_ps(span, _mm_add_ps(span, aloneF)));
        const __m128 pass = _mm_and_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(alongI, zero)), _mm_cmple_ps(bound, bar));
        passing |= static_cast<unsigned>(_mm_movemask_ps(pass)) << (4 * half);
    }
    return passing;
}

#endif

}  // namespace

// The squared distance from colour 0xRRGGBB to an entry.
std::int32_t NearestEntry::distanceTo(std::uint32_t colour, std::uint8_t entry) const {
    const Myrgb& e = palette_[entry];
    return square(static_cast<std::int32_t>(colour >> 16) - e.red) +
           square(static_cast<std::int32_t>((colour >> 8) & 0xFF) - e.green) +
           square(static_cast<std::int32_t>(colour & 0xFF) - e.blue);
}

// What mixOrNear did not find in the cache: the near entry, unless the slot
// holds it already, and the mix if needed, both then kept in the slot.
NearestEntry::Mix NearestEntry::missedMix(std::uint32_t colour, bool mixNeeded) {
    if (mixSlots_.empty()) mixSlots_.assign(kMixSlots, 0);  // made on the first mix asked for
    const std::size_t slot = mixSlotOf(colour);
    const std::uint64_t word = mixSlots_[slot];
    const auto held = static_cast<std::uint32_t>(word >> 32);
    const std::uint8_t near = (held & ~kMixKnown) == (colour | kNearKnown) ? static_cast<std::uint8_t>(word)
                                                                            : entryOf(colour);
    if (!mixNeeded && distanceTo(colour, near) > kUnmixedReach) {
        mixSlots_[slot] = std::uint64_t{colour | kNearKnown} << 32 | near;
        return {near, near, 0};
    }
    const Mix found = findMix(colour, near);
    mixSlots_[slot] = std::uint64_t{colour | kNearKnown | kMixKnown} << 32 | std::uint32_t{found.tied} << 24 |
                      std::uint32_t{found.mix} << 16 | std::uint32_t{found.far} << 8 | found.near;
    return found;
}

// The pattern of two entries a (the nearest) and b, b in the share t = k / 64
// of the pixels, averages to a + t (b - a).  Its cost is the average's
// squared distance to the colour c plus the pattern's noise as the eye sees
// it, noise(k) |b - a|^2 (PatternNoise); the b and k of least cost win, if
// they beat a alone (|c - a|^2); of equals, the lower index and share.  The
// noise keeps far entries out of the mix, which would speckle a smooth area
// more than the mix gains.
//
// Only entries that can win are tried: b must lie on the colour's side of
// a (c - a).(b - a) > 0, and near enough that even the least noisy pattern
// costs less than a alone: least noise * |b - a|^2 < |c - a|^2.  For each,
// every share is weighed: cost - |c - a|^2 = |b - a|^2 (t^2 + noise(k)) -
// 2 t (c - a).(b - a) = |b - a|^2 ((t - t*)^2 + noise(k)) - ..., t* being
// (c - a).(b - a) / |b - a|^2; the share of least cost for each t* is found
// once, in PatternNoise.
//
// The entries are visited nearest to a first, by the bands of a's
// neighbours (sortNeighbours), and the walk stops at the first band that
// lies beyond PatternNoise::spanLimit of the best cost so far: no entry
// that far can beat it.  The limit shrinks as better mixes are found (it is
// worked out again between bands; within one, the last limit still holds),
// so most colours weigh a handful of entries, not all of them.  Because the
// walk is not in index order, equal costs are settled by the index
// explicitly; the mix is the one the walk over all entries in index order
// would find.
//
// Before an entry is weighed (a division and a table lookup), it is
// screened: whatever the share, the cost is at least |b - a|^2 least noise
// - along^2 / |b - a|^2 ((t - t*)^2 is never below 0), so an entry with
// along <= 0, or for which that is above the best by more than the
// rounding of the sums could hide (kScreenRoom), cannot win.
NearestEntry::Mix NearestEntry::findMix(std::uint32_t colour, std::uint8_t near) {
    const Myrgb& a = palette_[near];
    const std::int32_t er = static_cast<std::int32_t>(colour >> 16) - a.red,
                       eg = static_cast<std::int32_t>((colour >> 8) & 0xFF) - a.green,
                       eb = static_cast<std::int32_t>(colour & 0xFF) - a.blue;
    const std::int32_t alone = er * er + eg * eg + eb * eb;
    if (alone <= kUnmixedReach) return tiedMix(colour, near, alone);
    const PatternNoise& noise = patternNoise();
    const std::size_t from = liveOf_[near];
    if (!neighboursSorted_[from]) sortNeighbours(from);
    const std::uint8_t* order = neighbourOrder_.data() + from * 256;
    const std::uint32_t* bands = neighbourBands_.data() + from * kSpanBands;
    const std::size_t bandCount = neighbourBandCount_[from];
    float least = 0;  // below a alone
    std::size_t best = liveCount_;
    int bestShare = 0;
    std::int64_t limit = noise.spanLimit(alone, least);
    bool improved = false;  // since limit was set: it may shrink
    // Weighs the entry at live place k: the float sums of the cost are the
    // definition's, kept as they are.
    const auto weigh = [&](std::size_t k) {
        const std::int32_t dr = liveRed_[k] - a.red, dg = liveGreen_[k] - a.green, db = liveBlue_[k] - a.blue;
        const std::int32_t span = dr * dr + dg * dg + db * db;
        const std::int32_t along = er * dr + eg * dg + eb * db;
        if (along <= 0 || span >= limit || !(static_cast<float>(span) * noise.least < static_cast<float>(alone))) {
            return;
        }
        const float alongF = static_cast<float>(along), spanF = static_cast<float>(span);
        const float target = alongF / spanF * PatternNoise::kBestSteps + 0.5f;
        const std::size_t share =
            target >= 2 * PatternNoise::kBestSteps ? 64 : noise.bestShare[static_cast<std::size_t>(target)];
        if (share == 0) return;
        const float cost = spanF * noise.squareAndNoise[share] - 2 * alongF * noise.share[share];
        if (cost < least || (cost == least && best != liveCount_ && k < best)) {
            least = cost;
            best = k;
            bestShare = static_cast<int>(share);
            improved = true;
        }
    };
#if defined(REELPACK_SSE2)
    const std::int16_t* towardRed = neighbourDiffs_.data() + from * 3 * kDiffStride;
    const std::int16_t* towardGreen = towardRed + kDiffStride;
    const std::int16_t* towardBlue = towardGreen + kDiffStride;
    const __m128i offRedGreen = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(eg) << 16 |
                                                                         (static_cast<std::uint32_t>(er) & 0xFFFFu)));
    const __m128i offBlue = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(eb) & 0xFFFFu));
#endif
    std::size_t place = 0;
    for (std::size_t band = 0; band < bandCount; ++band) {
        if (improved) {
            limit = noise.spanLimit(alone, least);
            improved = false;
        }
        if (std::int64_t{bands[band] >> 8} >= limit) break;
        const std::size_t end = bands[band] & 0xFF;
#if defined(REELPACK_SSE2)
        // The screen below, eight entries at a time from the differences
        // kept with the order; the few that pass are weighed one by one.
        for (; place < end; place += 8) {
            unsigned passing = screenEight(towardRed + place, towardGreen + place, towardBlue + place, offRedGreen,
                                           offBlue, alone, noise.least, least);
            if (end - place < 8) passing &= (1u << (end - place)) - 1;
            for (; passing != 0; passing &= passing - 1) weigh(order[place + static_cast<std::size_t>(std::countr_zero(passing))]);
        }
        place = end;
#else
        for (; place < end; ++place) {
            const std::size_t k = order[place];
            const std::int32_t dr = liveRed_[k] - a.red, dg = liveGreen_[k] - a.green, db = liveBlue_[k] - a.blue;
            const double span = dr * dr + dg * dg + db * db, along = er * dr + eg * dg + eb * db;
            if (along > 0 && span * (span * noise.least - least) - along * along <= kScreenRoom * span * (span + alone)) {
                weigh(k);
            }
        }
#endif
    }
    if (best == liveCount_) return {near, near, 0};
    return {near, liveIndex_[best], static_cast<std::uint8_t>(bestShare)};
}

// The mix of a colour within kUnmixedReach of its nearest entry a: half of
// an entry b exactly as near, if there is one.  Such a b lies within
// 2 |c - a| of a (|b - a| <= |b - c| + |c - a|), so only a's nearest bands
// of neighbours are looked at; the farthest b wins (|c - (a + b) / 2|^2 is
// alone - |b - a|^2 / 4 for each), then the lowest index (live places are
// in index order).
NearestEntry::Mix NearestEntry::tiedMix(std::uint32_t colour, std::uint8_t near, std::int32_t alone) {
    if (alone == 0) return {near, near, 0};
    const std::size_t from = liveOf_[near];
    if (!neighboursSorted_[from]) sortNeighbours(from);
    const std::uint8_t* order = neighbourOrder_.data() + from * 256;
    const std::uint32_t* bands = neighbourBands_.data() + from * kSpanBands;
    const auto red = static_cast<std::int32_t>(colour >> 16);
    const auto green = static_cast<std::int32_t>((colour >> 8) & 0xFF);
    const auto blue = static_cast<std::int32_t>(colour & 0xFF);
    std::size_t best = liveCount_;
    std::int32_t bestSpan = 0;
    std::size_t place = 0;
    for (std::size_t band = 0; band < neighbourBandCount_[from]; ++band) {
        if (static_cast<std::int32_t>(bands[band] >> 8) > 4 * alone) break;
        for (const std::size_t end = bands[band] & 0xFF; place < end; ++place) {
            const std::size_t k = order[place];
            const std::int32_t dr = liveRed_[k] - red, dg = liveGreen_[k] - green, db = liveBlue_[k] - blue;
            if (dr * dr + dg * dg + db * db != alone) continue;
            const std::int32_t sr = liveRed_[k] - liveRed_[from], sg = liveGreen_[k] - liveGreen_[from],
                               sb = liveBlue_[k] - liveBlue_[from];
            const std::int32_t span = sr * sr + sg * sg + sb * sb;
            if (span > bestSpan || (span == bestSpan && k < best)) {
                best = k;
                bestSpan = span;
            }
        }
    }
    if (best == liveCount_) return {near, near, 0};
    return {near, liveIndex_[best], kEvenShare, true};
}

namespace {

// The band of a squared distance (1 or more): four bands to each doubling,
// like a float of two mantissa bits, so a band's farthest member is at most
// a quarter farther than its nearest.
std::size_t spanBandOf(std::int32_t span) {
    const int width = std::bit_width(static_cast<std::uint32_t>(span));
    if (width <= 3) return static_cast<std::size_t>(span);
    return static_cast<std::size_t>((width - 3) * 4 + (span >> (width - 3)));
}

}  // namespace

// Sorts the other entries by their squared distance to the entry at live
// place from, coarsely: into bands (spanBandOf), nearest band first, made
// with one count and one pass.  Each band that holds entries is noted as
// its nearest member's squared distance (above 8 bits) and where it ends in
// the order (the low 8 bits: at most 255 other entries).
void NearestEntry::sortNeighbours(std::size_t from) {
    if (neighbourOrder_.empty()) {
        neighbourOrder_.assign(256 * 256, 0);
        neighbourBands_.assign(256 * kSpanBands, 0);
        neighbourDiffs_.assign(256 * 3 * kDiffStride, 0);
    }
    std::array<std::uint8_t, 256> bandOf{};
    std::array<std::uint16_t, kSpanBands> count{};
    std::array<std::int32_t, kSpanBands> nearestSpan;
    nearestSpan.fill(std::numeric_limits<std::int32_t>::max());
    for (std::size_t k = 0; k < liveCount_; ++k) {
        if (k == from) continue;
        const std::int32_t dr = liveRed_[k] - liveRed_[from], dg = liveGreen_[k] - liveGreen_[from],
                           db = liveBlue_[k] - liveBlue_[from];
        const std::int32_t span = dr * dr + dg * dg + db * db;
        const std::size_t band = spanBandOf(span);
        bandOf[k] = static_cast<std::uint8_t>(band);
        ++count[band];
        nearestSpan[band] = std::min(nearestSpan[band], span);
    }
    std::array<std::uint16_t, kSpanBands> start{};
    std::uint32_t* bands = neighbourBands_.data() + from * kSpanBands;
    std::size_t bandCount = 0;
    std::uint16_t end = 0;
    for (std::size_t band = 0; band < kSpanBands; ++band) {
        start[band] = end;
        if (count[band] == 0) continue;
        end = static_cast<std::uint16_t>(end + count[band]);
        bands[bandCount++] = static_cast<std::uint32_t>(nearestSpan[band]) << 8 | end;
    }
    std::uint8_t* order = neighbourOrder_.data() + from * 256;
    for (std::size_t k = 0; k < liveCount_; ++k) {
        if (k != from) order[start[bandOf[k]]++] = static_cast<std::uint8_t>(k);
    }
    std::int16_t* toward = neighbourDiffs_.data() + from * 3 * kDiffStride;
    for (std::size_t place = 0; place < kDiffStride; ++place) {
        const bool held = place + 1 < liveCount_;
        const std::size_t k = held ? order[place] : from;
        toward[place] = static_cast<std::int16_t>(liveRed_[k] - liveRed_[from]);
        toward[kDiffStride + place] = static_cast<std::int16_t>(liveGreen_[k] - liveGreen_[from]);
        toward[2 * kDiffStride + place] = static_cast<std::int16_t>(liveBlue_[k] - liveBlue_[from]);
    }
    neighbourBandCount_[from] = static_cast<std::uint8_t>(bandCount);
    neighboursSorted_[from] = 1;
}

namespace {

// The entries of a row of pixels (blue, green, red), each colour looked up
// by entryOf; a run of one colour is looked up once.
template <typename EntryOf>
void convertRowBy(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, EntryOf entryOf) {
    std::uint32_t previousColour = 0xFFFFFFFFu;  // no colour
    std::uint8_t previousEntry = 0;
    for (std::size_t i = 0; i < count; ++i, bgr += 3) {
        const std::uint32_t colour = bgrColour(bgr, i + 1 < count);
        if (colour != previousColour) {
            previousColour = colour;
            previousEntry = entryOf(colour);
        }
        indexes[i] = previousEntry;
    }
}

}  // namespace

void NearestEntry::convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count) {
    convertRowBy(bgr, indexes, count, [this](std::uint32_t colour) { return entryOf(colour); });
}

void NearestEntry::convertRowResolved(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count) const {
    convertRowBy(bgr, indexes, count, [this](std::uint32_t colour) { return entryOfResolved(colour); });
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
    for (std::size_t k = 0; k < liveCount_; ++k) {
        const std::int32_t distance = square(liveRed_[k] - red) + square(liveGreen_[k] - green) + square(liveBlue_[k] - blue);
        if (distance < least) {
            least = distance;
            nearest = k;
        }
    }
    return liveIndex_[nearest];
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
