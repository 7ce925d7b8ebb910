// Best-colour mode: a palette made for each frame from the frame's own colours.
//
// Why the fast routines give the same results as the plain walk:
//
// - Within one threshold, a colour that has once been answered true is
//   answered true again at every later pixel, and with no side effect: the
//   entry that held it stays, and entries are only ever added.  Only the
//   first appearance of each colour can change the palette or end the walk,
//   so each threshold need only visit the frame's distinct colours in order of
//   first appearance.  That list does not depend on the threshold and is made
//   once per frame.
// - addBestColour answers only true or false, so which entry is in reach does
//   not matter, only whether one is.  Entries not yet filled are black, as
//   entry 0 is, so they are in reach exactly when entry 0 is and need no test
//   of their own.
// - An entry equal to entry 0 at a higher index is never strictly nearer than
//   entry 0, so the nearest search ends at the last entry that differs from
//   entry 0.  Within one cell of the colour cube, an entry that is farther
//   from every colour of the cell than some other entry is from any of them
//   is never nearest there, nor tied for it.  The palette is fixed once built,
//   so a colour's nearest entry can be remembered for the rest of the frame.
#include "colour/bestcolour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "base/sidethread.h"
#include "base/simd.h"
#include "colour/colourgrid.h"
#include "colour/colournumbering.h"

namespace reelpack {

namespace {

constexpr std::size_t kEntryCount = 256;
constexpr std::int32_t kThresholdStep = 10;
constexpr std::size_t kColourCount = std::size_t{1} << 24;

int colourDistance(const Myrgb& entry, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return std::abs(entry.red - red) + std::abs(entry.green - green) + std::abs(entry.blue - blue);
}

// The colour cube cut into 8 x 8 x 8 cells of 32 x 32 x 32 colours.
using BestCells = ColourGrid<3>;

// Recently converted colours: a table of 65,536 slots indexed by a hash of
// the colour, where a newer colour simply takes the slot of an older one.
constexpr int kRecentBits = 16;
constexpr std::uint32_t kFibonacciMultiplier = 2654435769u;  // 2^32 / golden ratio

std::size_t recentSlotOf(std::uint32_t colour) {
    return (colour * kFibonacciMultiplier) >> (32 - kRecentBits);
}

// ---- The walk over a frame -------------------------------------------------

// How a frame is walked: pixelCount pixels, step bytes apart, from offset 0.
struct FrameWalk {
    std::size_t pixelCount = 0;
    std::size_t step = 0;
};

// Decides whether every pixel of the walk lies inside the frame (three bytes
// from its offset).  A bit depth below 8 gives step 0, and every pixel is then
// the frame's first; a negative bit depth walks backwards from offset 0 and
// fits only a single pixel.
bool planWalk(std::size_t rgbLength, std::int32_t width, std::int32_t height,
              std::int32_t bitDepth, FrameWalk& walk) {
    if (width <= 0 || height <= 0 || rgbLength < 3) {
        return false;
    }
    const std::uint64_t pixelCount = std::uint64_t(width) * std::uint64_t(height);
    const std::int32_t step = bitDepth >> 3;
    if (pixelCount == 1 || step == 0) {
        walk = {static_cast<std::size_t>(pixelCount), 0};
        return pixelCount <= SIZE_MAX;
    }
    if (step < 0) {
        return false;
    }
    const std::uint64_t lastStart = rgbLength - 3;  // the highest offset a pixel may start at
    if (pixelCount - 1 > lastStart / std::uint64_t(step)) {
        return false;
    }
    walk = {static_cast<std::size_t>(pixelCount), static_cast<std::size_t>(step)};
    return true;
}

// ---- Building the palette ---------------------------------------------------

// Entries 0 to 255 as three arrays of components, for testing many entries
// at once.  Entries not yet filled hold a value that no colour comes within
// any threshold of: they are black, and entry 0 answers for them.
constexpr std::size_t kBlock = 16;
constexpr std::int16_t kUnusedLane = 4096;

struct EntryLanes {
    alignas(64) std::int16_t red[kEntryCount];
    alignas(64) std::int16_t green[kEntryCount];
    alignas(64) std::int16_t blue[kEntryCount];
    std::size_t blockCount = 1;  // blocks of kBlock entries that hold a filled entry

    // Entry 0 black, no other entry filled.
    void reset() {
        std::fill(std::begin(red), std::end(red), kUnusedLane);
        std::fill(std::begin(green), std::end(green), kUnusedLane);
        std::fill(std::begin(blue), std::end(blue), kUnusedLane);
        red[0] = green[0] = blue[0] = 0;
        blockCount = 1;
    }

    void set(std::size_t index, const Myrgb& entry) {
        red[index] = entry.red;
        green[index] = entry.green;
        blue[index] = entry.blue;
        blockCount = std::max(blockCount, index / kBlock + 1);
    }
};

#if !defined(REELPACK_SSE2)
// |a - b|, written so that the compiler keeps it to 16-bit vector lanes.
std::int16_t componentDistance(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(std::max(a, b) - std::min(a, b));
}

// True when entry index lies within threshold of the colour.
inline bool entryWithin(const EntryLanes& lanes, std::size_t index, const Myrgb& colour,
                        std::int16_t threshold) {
    return componentDistance(lanes.red[index], colour.red) +
               componentDistance(lanes.green[index], colour.green) +
               componentDistance(lanes.blue[index], colour.blue) <=
           threshold;
}
#endif

// The first of the kBlock entries from `first` on that lies within
// threshold of the colour, or kBlock when none does.  Most colours that
// come this far find one within a few blocks, so the search for the lane
// must not cost more than testing the block: with SSE2, the block's 16
// answers become the bits of one mask.
std::size_t firstLaneWithin(const EntryLanes& lanes, std::size_t first, const Myrgb& colour,
                            std::int16_t threshold) {
#if defined(REELPACK_SSE2)
    const __m128i components[3] = {_mm_set1_epi16(colour.red), _mm_set1_epi16(colour.green),
                                   _mm_set1_epi16(colour.blue)};
    const std::int16_t* const entryComponents[3] = {lanes.red + first, lanes.green + first, lanes.blue + first};
    const __m128i beyond = _mm_set1_epi16(static_cast<std::int16_t>(threshold + 1));
    __m128i within[2];
    for (std::size_t half = 0; half < 2; ++half) {
        __m128i distance = _mm_setzero_si128();
        for (std::size_t c = 0; c < 3; ++c) {
            const __m128i entry =
                _mm_load_si128(reinterpret_cast<const __m128i*>(entryComponents[c] + 8 * half));
            distance = _mm_add_epi16(distance, _mm_sub_epi16(_mm_max_epi16(entry, components[c]),
                                                             _mm_min_epi16(entry, components[c])));
        }
        within[half] = _mm_cmplt_epi16(distance, beyond);
    }
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(within[0], within[1])));
    return mask != 0 ? static_cast<std::size_t>(std::countr_zero(mask)) : kBlock;
#else
    for (std::size_t lane = 0; lane < kBlock; ++lane) {
        if (entryWithin(lanes, first + lane, colour, threshold)) return lane;
    }
    return kBlock;
#endif
}

// The first filled entry (or entry 0) that lies within threshold of the
// colour, or -1 when none does.
int findEntryWithin(const EntryLanes& lanes, const Myrgb& colour, std::int16_t threshold) {
    for (std::size_t base = 0; base < lanes.blockCount * kBlock; base += kBlock) {
        const std::size_t lane = firstLaneWithin(lanes, base, colour, threshold);
        if (lane < kBlock) return static_cast<int>(base + lane);
    }
    return -1;
}

// The distinct colours of the walk in the order they first appear.  One bit
// per colour marks those already listed; the bits are cleared again
// afterwards, which costs one step per listed colour.
void collectDistinctColours(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                            const FrameWalk& walk) {
    best.seenColours.resize(kColourCount / 64);
    best.distinctColours.clear();
    // Every pixel of a step-0 walk is the first one.
    const std::size_t pixelCount = walk.step == 0 ? std::min<std::size_t>(walk.pixelCount, 1)
                                                  : walk.pixelCount;
    std::uint32_t previous = 0xFFFFFFFFu;  // no colour
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pixelCount; ++i, offset += walk.step) {
        const std::uint32_t colour = bgrColour(rgbFrame + offset, rgbLength - offset >= 4);
        if (colour == previous) {
            continue;
        }
        previous = colour;
        std::uint64_t& word = best.seenColours[colour >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
        if ((word & bit) == 0) {
            word |= bit;
            best.distinctColours.push_back(colour);
        }
    }
    for (const std::uint32_t colour : best.distinctColours) {
        best.seenColours[colour >> 6] = 0;
    }
}

// For the hints of the palette build, the cube is cut finer: 16 x 16 x 16
// cells of 16 x 16 x 16 colours.
constexpr std::size_t kHintCellCount = 4096;

std::size_t hintCellOf(std::uint32_t colour) {
    return ((colour >> 12) & 0xF00) | ((colour >> 8) & 0xF0) | ((colour >> 4) & 0xF);
}

// The distance of two colours 0xRRGGBB.  With SSE2 one instruction sums
// the differences of their bytes.
int packedDistance(std::uint32_t a, std::uint32_t b) {
#if defined(REELPACK_SSE2)
    return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b))));
#else
    const Myrgb first = unpackColour(a), second = unpackColour(b);
    return colourDistance(first, second.red, second.green, second.blue);
#endif
}

// One pass of the palette build at one threshold, into palette and count
// (the entries in use).  False when the palette ran out of entries.  The
// entry that last answered for a colour of the same cell of the colour cube
// (or was added for one) is likely to answer again, so it is tried before
// all the others; the cell holds the entry's colour rather than its index,
// which spares the test a load.
bool fillAtThreshold(const std::vector<std::uint32_t>& distinctColours, PaletteDepth depth, Palette& palette,
                     std::int32_t& count, EntryLanes& lanes, std::int32_t threshold) {
    palette.fill(Myrgb{});
    count = 1;
    lanes.reset();
    const auto reach = static_cast<std::int16_t>(threshold);
    std::array<std::uint32_t, kHintCellCount> nearInCell{};  // black, entry 0, at first
    const bool shown = depth != PaletteDepth::Full8;
    for (const std::uint32_t packed : distinctColours) {
        const Myrgb colour = shown ? shownColour(unpackColour(packed), depth) : unpackColour(packed);
        const std::uint32_t compared = shown ? packColour(colour.red, colour.green, colour.blue) : packed;
        std::uint32_t& hint = nearInCell[hintCellOf(packed)];
        if (packedDistance(hint, compared) <= threshold) {
            continue;
        }
        const int near = findEntryWithin(lanes, colour, reach);
        if (near >= 0) {
            const Myrgb& entry = palette[static_cast<std::size_t>(near)];
            hint = packColour(entry.red, entry.green, entry.blue);
            continue;
        }
        if (count > 255) {
            return false;
        }
        const auto index = static_cast<std::size_t>(count);
        palette[index] = colour;
        lanes.set(index, colour);
        hint = compared;
        ++count;
    }
    return true;
}

bool fillPaletteAtThreshold(BestColour& best, EntryLanes& lanes, std::int32_t threshold) {
    return fillAtThreshold(best.distinctColours, best.depth, best.palette, best.bestCount, lanes, threshold);
}

// ---- Finding the nearest entry ---------------------------------------------

constexpr std::uint16_t kCellNotSearched = 0xFFFF;  // candidates not yet found for this palette



// The number of entries the nearest search must look at: up to the last one
// that differs from entry 0.
std::size_t liveEntryCount(const Palette& palette) {
    std::size_t count = 1;
    for (std::size_t i = 1; i < kEntryCount; ++i) {
        if (!(palette[i] == palette[0])) {
            count = i + 1;
        }
    }
    return count;
}

// The entries that can be nearest to some colour of a cell, in index order:
// those whose least distance to the cell is no more than the smallest
// greatest distance G of any entry to it.  Every colour of the cell has an
// entry within G, so its nearest entries (all of them, when several tie) lie
// within G of it, and hence no more than G from the cell.  Lanes past the
// live entries hold a colour far outside the cube, which is never a
// candidate and never sets G.
std::size_t findCellCandidates(const EntryLanes& lanes, std::size_t cell,
                               std::uint8_t* candidates) {
    const auto redLow = static_cast<std::int16_t>(BestCells::redLow(cell));
    const auto greenLow = static_cast<std::int16_t>(BestCells::greenLow(cell));
    const auto blueLow = static_cast<std::int16_t>(BestCells::blueLow(cell));
    constexpr std::int16_t kSpan = BestCells::kSide - 1;
    // How far a component value lies outside low .. low + 31, and how far it
    // lies from the farther end of that range.
    const auto least = [](std::int16_t value, std::int16_t low) {
        return std::max<std::int16_t>(
            {0, static_cast<std::int16_t>(low - value), static_cast<std::int16_t>(value - low - kSpan)});
    };
    const auto greatest = [](std::int16_t value, std::int16_t low) {
        return std::max(static_cast<std::int16_t>(value - low),
                        static_cast<std::int16_t>(low + kSpan - value));
    };
    const std::size_t laneCount = lanes.blockCount * kBlock;
    alignas(64) std::int16_t leastDistance[kEntryCount];
    std::int16_t smallestGreatest = 0x7FFF;
    for (std::size_t i = 0; i < laneCount; ++i) {
        leastDistance[i] = static_cast<std::int16_t>(least(lanes.red[i], redLow) +
                                                     least(lanes.green[i], greenLow) +
                                                     least(lanes.blue[i], blueLow));
        smallestGreatest = std::min(smallestGreatest,
                                    static_cast<std::int16_t>(greatest(lanes.red[i], redLow) +
                                                              greatest(lanes.green[i], greenLow) +
                                                              greatest(lanes.blue[i], blueLow)));
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < laneCount; ++i) {
        candidates[count] = static_cast<std::uint8_t>(i);
        count += leastDistance[i] <= smallestGreatest ? 1 : 0;
    }
    return count;
}

// Copies the red, green and blue of a cell's candidates into lanes (256 of
// each), and pads them to a whole block with a colour farther than any.
void fillCandidateLanes(const Palette& palette, const std::uint8_t* candidates, std::size_t count,
                        std::int16_t* lanes) {
    std::int16_t* red = lanes;
    std::int16_t* green = lanes + kEntryCount;
    std::int16_t* blue = lanes + 2 * kEntryCount;
    const std::size_t padded = (count + kBlock - 1) / kBlock * kBlock;
    for (std::size_t k = 0; k < padded; ++k) {
        const bool real = k < count;
        const Myrgb& entry = palette[real ? candidates[k] : 0];
        red[k] = real ? entry.red : kUnusedLane;
        green[k] = real ? entry.green : kUnusedLane;
        blue[k] = real ? entry.blue : kUnusedLane;
    }
}

// nearestEntry over a cell's candidates: of equal distances the lowest
// index, which is the first such candidate.  The distances are measured a
// block at a time, then the least is found, then the first that has it
// (with SSE2, from a mask of the lanes that have it: a search one by one
// would end where no branch predicts).
std::uint8_t nearestCandidate(const std::uint8_t* candidates, const std::int16_t* lanes,
                              std::size_t count, const Myrgb& colour) {
    const std::int16_t* red = lanes;
    const std::int16_t* green = lanes + kEntryCount;
    const std::int16_t* blue = lanes + 2 * kEntryCount;
    const std::size_t padded = (count + kBlock - 1) / kBlock * kBlock;
#if defined(REELPACK_SSE2)
    const __m128i r = _mm_set1_epi16(colour.red), g = _mm_set1_epi16(colour.green), b = _mm_set1_epi16(colour.blue);
    const auto componentDistances = [](const std::int16_t* entries, __m128i component) {
        const __m128i entry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
        return _mm_sub_epi16(_mm_max_epi16(entry, component), _mm_min_epi16(entry, component));
    };
    alignas(16) std::int16_t distance[kEntryCount];
    __m128i least = _mm_set1_epi16(0x7FFF);
    for (std::size_t k = 0; k < padded; k += 8) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(componentDistances(red + k, r), componentDistances(green + k, g)),
                                          componentDistances(blue + k, b));
        _mm_store_si128(reinterpret_cast<__m128i*>(distance + k), sum);
        least = _mm_min_epi16(least, sum);
    }
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_epi16(least, _mm_shufflelo_epi16(_mm_shufflehi_epi16(least, _MM_SHUFFLE(2, 3, 0, 1)),
                                                     _MM_SHUFFLE(2, 3, 0, 1)));
    for (std::size_t k = 0;; k += 8) {
        const __m128i sum = _mm_load_si128(reinterpret_cast<const __m128i*>(distance + k));
        const auto atLeast = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(sum, least)));
        // Two bits of the mask a lane.
        if (atLeast != 0) return candidates[k + static_cast<std::size_t>(std::countr_zero(atLeast)) / 2];
    }
#else
    const std::int16_t r = colour.red, g = colour.green, b = colour.blue;
    alignas(64) std::int16_t distance[kEntryCount];
    std::int16_t least = 0x7FFF;
    for (std::size_t k = 0; k < padded; ++k) {
        distance[k] = static_cast<std::int16_t>(componentDistance(red[k], r) +
                                                componentDistance(green[k], g) +
                                                componentDistance(blue[k], b));
        least = std::min(least, distance[k]);
    }
    std::size_t first = 0;
    while (distance[first] != least) ++first;
    return candidates[first];
#endif
}

// Finds the candidates of a cell and their lanes; returns how many.
std::size_t searchCell(BestColour& best, const EntryLanes& lanes, std::size_t cell) {
    std::uint8_t* candidates = &best.cellCandidates[cell * kEntryCount];
    const std::size_t count = findCellCandidates(lanes, cell, candidates);
    fillCandidateLanes(best.palette, candidates, count, &best.cellCandidateLanes[cell * 3 * kEntryCount]);
    return count;
}

// The nearest entry of a colour, from the candidates of its cell, which is
// searched on its first use: candidateCounts holds each cell's count of
// candidates, kCellNotSearched until then.
std::uint8_t nearestInCell(BestColour& best, const EntryLanes& lanes, std::uint16_t* candidateCounts,
                           std::uint32_t colour) {
    const std::size_t cell = BestCells::cellOf(colour);
    if (candidateCounts[cell] == kCellNotSearched) {
        candidateCounts[cell] = static_cast<std::uint16_t>(searchCell(best, lanes, cell));
    }
    return nearestCandidate(&best.cellCandidates[cell * kEntryCount], &best.cellCandidateLanes[cell * 3 * kEntryCount],
                            candidateCounts[cell], unpackColour(colour));
}

// The nearest entry of a colour, from the recent colours or else from the
// candidates of its cell.
std::uint8_t lookUpNearest(BestColour& best, const EntryLanes& lanes, std::uint32_t colour) {
    const std::size_t slot = recentSlotOf(colour);
    const std::uint32_t key = best.recentTag << 24 | colour;
    if (best.recentColours[slot] == key) {
        return best.recentEntries[slot];
    }
    const std::uint8_t nearest = nearestInCell(best, lanes, best.cellCandidateCounts.data(), colour);
    best.recentColours[slot] = key;
    best.recentEntries[slot] = nearest;
    return nearest;
}

// Readies the search for the nearest entries of the palette as it stands:
// what was found for an earlier palette does not hold for this one.
void startNearestSearch(BestColour& best, EntryLanes& lanes) {
    lanes.reset();
    const std::size_t liveCount = liveEntryCount(best.palette);
    for (std::size_t i = 0; i < liveCount; ++i) lanes.set(i, best.palette[i]);
    best.cellCandidates.resize(BestCells::kCount * kEntryCount);
    best.cellCandidateLanes.resize(BestCells::kCount * 3 * kEntryCount);
    best.cellCandidateCounts.assign(BestCells::kCount, kCellNotSearched);
}

// ---- Numbering a frame's colours --------------------------------------------

// Frames of fewer pixels are numbered and converted by one thread: the
// second one's hand-overs would cost more than it saves.
constexpr std::size_t kLeastSharedPixels = std::size_t{1} << 16;

// Runs job on the side thread, when there is one, while the caller runs
// own; returns once both have ended (raising what either raised).
template <typename Job, typename Own>
void besideEachOther(SideThread* side, Job& job, Own own) {
    if (side == nullptr) {
        job();
        own();
        return;
    }
    side->start(job);
    try {
        own();
    } catch (...) {
        (void)side->end();
        throw;
    }
    side->wait();
}

// Numbers every pixel of the walk: pixels before `split` by the first
// numbering, the rest (on the side thread) by the second, whose colours are
// then joined to the list: those the first stretch has too take its
// numbers, the others are listed after its colours in their order.  The
// list is then the frame's distinct colours in the order they first appear.
// False when a stretch holds more colours than 16 bits number.
bool numberFrame(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength, const FrameWalk& walk,
                 std::size_t split, SideThread* side) {
    ColourNumbering& first = best.numberings[0];
    ColourNumbering& second = best.numberings[1];
    best.pixelNumbers.resize(walk.pixelCount);
    bool firstNumbered = false;
    bool secondNumbered = true;
    auto numberSecond = [&] {
        if (split < walk.pixelCount) {
            secondNumbered = second.number(rgbFrame, rgbLength, walk.step, split, walk.pixelCount,
                                           best.pixelNumbers.data() + split);
        }
    };
    besideEachOther(split < walk.pixelCount ? side : nullptr, numberSecond, [&] {
        firstNumbered = first.number(rgbFrame, rgbLength, walk.step, 0, split, best.pixelNumbers.data());
    });
    const bool numbered = firstNumbered && secondNumbered;
    best.distinctColours.assign(first.colours().begin(), first.colours().end());
    best.secondNumbers.clear();
    if (numbered && split < walk.pixelCount) {
        for (const std::uint32_t colour : second.colours()) {
            std::int32_t number = first.find(colour);
            if (number < 0) {
                number = static_cast<std::int32_t>(best.distinctColours.size());
                best.distinctColours.push_back(colour);
            }
            best.secondNumbers.push_back(static_cast<std::uint32_t>(number));
        }
    }
    return numbered;
}

// Two threads share the nearest search by the cells of the cube, as the
// squares of a checkerboard: neighbouring cells, which a picture's colours
// fill alike, go to different threads, so that each finds about half the
// entries, and each reads only the candidates it found itself.  (Shared by
// halves of the colours instead, each thread read the candidates of cells
// the other had searched, from the other's cache, and two threads took 70 %
// of the time of one.)
static_assert(std::tuple_size_v<decltype(SideNearestShare::candidateCounts)> == BestCells::kCount);

std::size_t shareOfCell(std::size_t cell) {
    return ((cell >> (2 * BestCells::kBits)) ^ (cell >> BestCells::kBits) ^ cell) & 1;
}

// Colours gathered at a time by a share, on the stack.
constexpr std::size_t kGatheredNumbers = 512;

// One thread's share of the colours: each one's nearest entry into
// entries, by number (the other share's places are left as they are), its
// cells searched on first use into candidateCounts (reset beforehand).
void findNearestInShare(BestColour& best, const EntryLanes& lanes, std::uint16_t* candidateCounts,
                        std::size_t share, std::uint8_t* entries) {
    const std::size_t numberCount = best.distinctColours.size();
    // The colours of this share's cells, gathered a stretch at a time
    // without a branch that would fail on every other colour.
    std::array<std::uint32_t, kGatheredNumbers> gathered;
    for (std::size_t first = 0; first < numberCount; first += kGatheredNumbers) {
        const std::size_t end = std::min(numberCount, first + kGatheredNumbers);
        std::size_t count = 0;
        for (std::size_t number = first; number < end; ++number) {
            gathered[count] = static_cast<std::uint32_t>(number);
            count += shareOfCell(BestCells::cellOf(best.distinctColours[number])) == share ? 1 : 0;
        }
        for (std::size_t k = 0; k < count; ++k) {
            entries[gathered[k]] = nearestInCell(best, lanes, candidateCounts, best.distinctColours[gathered[k]]);
        }
    }
}

// Each distinct colour's nearest entry, in entryOfNumber.  Of two threads,
// the caller writes its share there, counting its cells' candidates in
// cellCandidateCounts as one thread does, and the side thread its own into
// sideShare, taken over after: the two never write one cache line.
void findNearestOfNumbers(BestColour& best, SideThread* side) {
    EntryLanes lanes;
    startNearestSearch(best, lanes);
    const std::size_t numberCount = best.distinctColours.size();
    best.entryOfNumber.resize(numberCount);
    std::uint8_t* const entries = best.entryOfNumber.data();
    if (side == nullptr) {
        for (std::size_t number = 0; number < numberCount; ++number) {
            entries[number] = nearestInCell(best, lanes, best.cellCandidateCounts.data(), best.distinctColours[number]);
        }
        return;
    }
    SideNearestShare& second = best.sideShare;
    second.entries.resize(numberCount);
    auto secondShare = [&] {
        second.candidateCounts.fill(kCellNotSearched);
        findNearestInShare(best, lanes, second.candidateCounts.data(), 1, second.entries.data());
    };
    besideEachOther(side, secondShare,
                    [&] { findNearestInShare(best, lanes, best.cellCandidateCounts.data(), 0, entries); });
    for (std::size_t number = 0; number < numberCount; ++number) {
        const bool secondOwns = shareOfCell(BestCells::cellOf(best.distinctColours[number])) == 1;
        entries[number] = secondOwns ? second.entries[number] : entries[number];
    }
}

// The picture's pixels from their numbers: each distinct colour's nearest
// entry, rows flipped as convertDib24Nearest flips them.  The rows are
// shared between the two threads.
void convertNumberedColours(BestColour& best, std::uint8_t* indexFrame, std::int32_t width, std::int32_t height,
                            bool topDown, std::size_t split, SideThread* side) {
    findNearestOfNumbers(best, side);
    best.entryOfSecondNumber.resize(best.secondNumbers.size());
    for (std::size_t number = 0; number < best.secondNumbers.size(); ++number) {
        best.entryOfSecondNumber[number] = best.entryOfNumber[best.secondNumbers[number]];
    }
    const auto rowCount = static_cast<std::size_t>(height);
    const auto rowLength = static_cast<std::size_t>(width);
    const auto convertRows = [&best, indexFrame, rowCount, rowLength, topDown, split](std::size_t firstRow,
                                                                                       std::size_t endRow) {
        for (std::size_t y = firstRow; y < endRow; ++y) {
            const std::size_t sourceRow = topDown ? y : rowCount - 1 - y;
            const std::size_t firstPixel = sourceRow * rowLength;
            const std::uint8_t* entries =
                firstPixel < split ? best.entryOfNumber.data() : best.entryOfSecondNumber.data();
            const std::uint16_t* numbers = best.pixelNumbers.data() + firstPixel;
            std::uint8_t* out = indexFrame + y * rowLength;
            for (std::size_t x = 0; x < rowLength; ++x) out[x] = entries[numbers[x]];
        }
    };
    const std::size_t middle = side != nullptr ? rowCount / 2 : 0;
    auto topRows = [&] { convertRows(0, middle); };
    besideEachOther(side, topRows, [&] { convertRows(middle, rowCount); });
}

// Thresholds 10 apart from 0 on, over the distinct colours listed, until
// every colour fits.  Threshold 0 takes every colour as it is, so it cannot
// fit more than 256 colours (black has entry 0; the others one each): such
// a frame starts at 10 (where colours are not shown as they stand, several
// may show as one, and it starts at 0).
//
// A frame's threshold is most often its predecessor's, so the search starts
// there, and below it, where it need not try every threshold: a pass that
// runs out of entries at threshold t has met 257 colours (black among
// them) each more than t from all the others, and at a threshold of t / 2
// or less no entry reaches two of them, so 256 entries cannot cover them.
// The threshold one step below the guess is tried first, and when it does
// not fit, those up to half of it are known not to fit either.

// A threshold known to be the lowest that fits, or none.
constexpr std::int32_t kNoThreshold = -1;

// The lowest threshold below `guess` (and from `start` on) that fits, its
// palette in palette and count, when one does; kNoThreshold when none does.
std::int32_t fitBelowGuess(const BestColour& best, std::int32_t start, std::int32_t guess, Palette& palette,
                           std::int32_t& count, EntryLanes& lanes) {
    const std::int32_t probe = guess - kThresholdStep;
    if (probe < start) return kNoThreshold;
    const bool probeFits = fillAtThreshold(best.distinctColours, best.depth, palette, count, lanes, probe);
    Palette lower{};
    std::int32_t lowerCount = 1;
    for (std::int32_t threshold = start; threshold < probe; threshold += kThresholdStep) {
        if (!probeFits && 2 * threshold <= probe) continue;
        if (fillAtThreshold(best.distinctColours, best.depth, lower, lowerCount, lanes, threshold)) {
            palette = lower;
            count = lowerCount;
            return threshold;
        }
    }
    return probeFits ? probe : kNoThreshold;
}

void fillPalette(BestColour& best, SideThread* side) {
    EntryLanes lanes, spareLanes;
    const std::int32_t start =
        best.depth == PaletteDepth::Full8 && best.distinctColours.size() > kEntryCount ? kThresholdStep : 0;
    const std::int32_t guess = std::max(start, best.bestThreshold);
    const auto keepSpare = [&best](std::int32_t threshold) {
        best.palette = best.sparePalette;
        best.bestCount = best.spareCount;
        best.bestThreshold = threshold;
    };
    // The thresholds below the guess, on the side thread while the guess is
    // tried (or before it, alone).
    std::int32_t below = kNoThreshold;
    bool guessFits = false;
    auto searchBelow = [&] {
        below = fitBelowGuess(best, start, guess, best.sparePalette, best.spareCount, spareLanes);
    };
    if (side != nullptr) {
        besideEachOther(guess > start ? side : nullptr, searchBelow,
                        [&] { guessFits = fillPaletteAtThreshold(best, lanes, guess); });
    } else {
        searchBelow();
        if (below == kNoThreshold) guessFits = fillPaletteAtThreshold(best, lanes, guess);
    }
    if (below != kNoThreshold) return keepSpare(below);
    best.bestThreshold = guess;
    if (guessFits) return;
    // Above the guess, one threshold at a time, or two at once with a side
    // thread, the lower that fits kept: each pass depends on the list alone.
    // At 765 or more every colour is within reach of entry 0, so this ends.
    for (std::int32_t threshold = guess + kThresholdStep;;
         threshold += side != nullptr ? 2 * kThresholdStep : kThresholdStep) {
        best.bestThreshold = threshold;
        if (side == nullptr) {
            if (fillPaletteAtThreshold(best, lanes, threshold)) return;
            continue;
        }
        bool nextFits = false;
        auto fillNext = [&] {
            nextFits = fillAtThreshold(best.distinctColours, best.depth, best.sparePalette, best.spareCount, spareLanes,
                                       threshold + kThresholdStep);
        };
        bool fits = false;
        besideEachOther(side, fillNext, [&] { fits = fillPaletteAtThreshold(best, lanes, threshold); });
        if (fits) return;
        if (nextFits) return keepSpare(threshold + kThresholdStep);
    }
}

// Numbers the walk's colours and builds the palette from them: with a side
// thread, a frame large enough is numbered in two stretches, the second
// from the stored row at `split` (so that every row of the picture takes
// its numbers from one list); side is cleared for a frame too small to
// share.  False, the palette reset, for a walk of overlapping pixels or a
// stretch of more colours than 16 bits number: the caller builds it the
// plain way.
bool buildNumberedPalette(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                          const FrameWalk& walk, std::int32_t width, std::int32_t height, SideThread*& side,
                          std::size_t& split) {
    resetBestPalette(best);
    if (walk.step == 0) return false;
    if (walk.pixelCount < kLeastSharedPixels || height < 2) side = nullptr;
    split = side != nullptr ? static_cast<std::size_t>(height / 2) * static_cast<std::size_t>(width)
                            : walk.pixelCount;
    if (!numberFrame(best, rgbFrame, rgbLength, walk, split, side)) return false;
    fillPalette(best, side);
    return true;
}

}  // namespace

void resetBestPalette(BestColour& best) {
    best.palette.fill(Myrgb{});
    best.bestCount = 1;
}

bool addBestColour(BestColour& best, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                   std::int32_t threshold) {
    for (const Myrgb& entry : best.palette) {
        if (colourDistance(entry, red, green, blue) <= threshold) {
            return true;
        }
    }
    if (best.bestCount < 0 || best.bestCount > 255) {
        return false;
    }
    best.palette[static_cast<std::size_t>(best.bestCount)] = {red, green, blue};
    ++best.bestCount;
    return true;
}

std::uint8_t nearestEntry(const Palette& palette, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue) {
    std::size_t best = 0;
    int bestDistance = 999;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int distance = colourDistance(palette[i], red, green, blue);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}

void buildBestPalette(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                      std::int32_t width, std::int32_t height, std::int32_t bitDepth) {
    resetBestPalette(best);
    FrameWalk walk;
    if (!planWalk(rgbLength, width, height, bitDepth, walk)) {
        return;
    }
    collectDistinctColours(best, rgbFrame, rgbLength, walk);
    fillPalette(best, nullptr);
}

void convertDib24Nearest(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                         std::uint8_t* indexFrame, std::size_t indexLength, std::int32_t width,
                         std::int32_t height, std::int32_t bitDepth, bool topDown) {
    FrameWalk walk;
    if (!planWalk(rgbLength, width, height, bitDepth, walk) || walk.pixelCount > indexLength) {
        return;
    }
    EntryLanes lanes;
    startNearestSearch(best, lanes);
    if (best.recentTag == 0 || best.recentTag == 255) {
        best.recentColours.assign(std::size_t{1} << kRecentBits, 0);
        best.recentEntries.resize(std::size_t{1} << kRecentBits);
        best.recentTag = 0;
    }
    ++best.recentTag;

    const auto rowCount = static_cast<std::size_t>(height);
    const auto rowLength = static_cast<std::size_t>(width);
    std::uint32_t previousColour = 0xFFFFFFFFu;  // no colour
    std::uint8_t previousEntry = 0;
    std::size_t out = 0;
    for (std::size_t y = 0; y < rowCount; ++y) {
        const std::size_t sourceRow = topDown ? y : rowCount - 1 - y;
        std::size_t offset = sourceRow * rowLength * walk.step;
        for (std::size_t x = 0; x < rowLength; ++x, offset += walk.step) {
            const std::uint32_t colour = bgrColour(rgbFrame + offset, rgbLength - offset >= 4);
            if (colour != previousColour) {
                previousEntry = lookUpNearest(best, lanes, colour);
                previousColour = colour;
            }
            indexFrame[out++] = previousEntry;
        }
    }
}

}  // namespace reelpack

namespace reelpack {

void buildBestPalette(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength, std::int32_t width,
                      std::int32_t height, std::int32_t bitDepth, SideThread* side) {
    FrameWalk walk;
    std::size_t split = 0;
    if (planWalk(rgbLength, width, height, bitDepth, walk) &&
        buildNumberedPalette(best, rgbFrame, rgbLength, walk, width, height, side, split)) {
        return;
    }
    buildBestPalette(best, rgbFrame, rgbLength, width, height, bitDepth);
}

void convertBestColour(BestColour& best, const std::uint8_t* rgbFrame, std::size_t rgbLength,
                       std::uint8_t* indexFrame, std::size_t indexLength, std::int32_t width,
                       std::int32_t height, std::int32_t bitDepth, bool topDown, SideThread* side) {
    FrameWalk walk;
    std::size_t split = 0;
    if (planWalk(rgbLength, width, height, bitDepth, walk) && walk.pixelCount <= indexLength &&
        buildNumberedPalette(best, rgbFrame, rgbLength, walk, width, height, side, split)) {
        convertNumberedColours(best, indexFrame, width, height, topDown, split, side);
        return;
    }
    buildBestPalette(best, rgbFrame, rgbLength, width, height, bitDepth);
    convertDib24Nearest(best, rgbFrame, rgbLength, indexFrame, indexLength, width, height, bitDepth, topDown);
}

}  // namespace reelpack
