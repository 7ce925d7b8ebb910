// Ordered dithering onto the 3-3-2 palette and onto any palette.
#include "colour/dither.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "colour/bayer.h"
#include "colour/palette.h"
#include "colour/shownpalette.h"
#include "base/simd.h"

namespace reelpack {

namespace {

// The dithered 3-3-2 level of every component value at every threshold:
// floor(value / step + (m + 1/2) / 64), computed as
// floor((128 value + step (2m + 1)) / (128 step)) and held to the top level.
struct Levels332 {
    std::array<std::array<std::uint8_t, 256>, 64> redGreen{};  // step 36, levels 0-7
    std::array<std::array<std::uint8_t, 256>, 64> blue{};      // step 85, levels 0-3

    Levels332() {
        for (int m = 0; m < 64; ++m) {
            for (int value = 0; value < 256; ++value) {
                redGreen[m][value] = static_cast<std::uint8_t>(
                    std::min(7, (128 * value + 36 * (2 * m + 1)) / (128 * 36)));
                blue[m][value] = static_cast<std::uint8_t>(
                    std::min(3, (128 * value + 85 * (2 * m + 1)) / (128 * 85)));
            }
        }
    }
};

const Levels332& levels332() {
    static const Levels332 levels;
    return levels;
}

// The same levels for a palette stored in 6 bits, whose 3-3-2 entries show
// a little off the steps of 36 and 85 (109 for 108, 250 for 252): between
// the two shown levels S(k) <= value < S(k + 1) around a value, the upper
// one is taken where the threshold (m + 1/2) / 64 reaches 1 - f, f being
// the value's share of the way from S(k) to S(k + 1), so that the pattern
// averages to the value as shown.
struct ShownLevels332 : Levels332 {
    ShownLevels332() {
        for (int m = 0; m < 64; ++m) {
            for (int value = 0; value < 256; ++value) {
                redGreen[m][value] = shownLevel(value, m, 36, 7);
                blue[m][value] = shownLevel(value, m, 85, 3);
            }
        }
    }

    static std::uint8_t shownLevel(int value, int m, int step, int top) {
        const auto shown = [step](int k) { return int{shownComponent(static_cast<std::uint8_t>(k * step), PaletteDepth::Vga6)}; };
        int k = 0;
        while (k < top && shown(k + 1) <= value) ++k;
        if (k == top) return static_cast<std::uint8_t>(top);
        const int below = shown(k), span = shown(k + 1) - below;
        return static_cast<std::uint8_t>(k + ((value - below) * 128 >= span * (128 - (2 * m + 1)) ? 1 : 0));
    }
};

const Levels332& shownLevels332() {
    static const ShownLevels332 levels;
    return levels;
}

std::uint8_t level332(const Levels332& levels, std::uint8_t m, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue) {
    return static_cast<std::uint8_t>(levels.redGreen[m][red] << 5 | levels.redGreen[m][green] << 2 |
                                     levels.blue[m][blue]);
}

// A colour 0xRRGGBB with its components spread into 16-bit lanes, so that
// all three can be compared at once without one lane borrowing from the next.
inline std::uint64_t spreadColour(std::uint32_t colour) {
    return (colour & 0xFFu) | std::uint64_t{colour & 0xFF00u} << 8 | std::uint64_t{colour & 0xFF0000u} << 16;
}

// Whether two spread colours differ by no more than kSmoothStep in any
// component: the pixels lie in a smooth area of the row.  Each lane holds
// a - b + kSmoothStep + 256, from 1 to 511 (never below 0, so no borrow
// crosses lanes); the pair is close when every lane lies in 256 ..
// 256 + 2 kSmoothStep, which two additions test on the lanes' top bits.
inline bool closeColours(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kLanes = 0x0000000100010001u;
    constexpr std::uint64_t kTops = 0x8000 * kLanes;
    const std::uint64_t biased = a + (256 + kSmoothStep) * kLanes - b;
    const bool notBelow = ((biased + (0x8000 - 256) * kLanes) & kTops) == kTops;
    const bool notAbove = ((biased + (0x8000 - 256 - 2 * kSmoothStep - 1) * kLanes) & kTops) == 0;
    return notBelow && notAbove;
}

// Whether threshold m picks the far entry of a mix of share mix / 64 at the
// strength: (m + 1/2) / 64 < (mix / 64) (strength / 16).
inline bool takesFar(std::uint8_t m, int mix, int strength) { return (2 * m + 1) * 8 < mix * strength; }

// Whether the eight pixels from bgr are one colour: the 21 bytes from the
// first pixel's equal those from the second's.
inline bool eightAlike(const std::uint8_t* bgr) {
    std::uint64_t here[3], next[3];
    for (int part = 0; part < 3; ++part) {
        const int at = part == 2 ? 13 : 8 * part;
        std::memcpy(&here[part], bgr + at, sizeof here[part]);
        std::memcpy(&next[part], bgr + at + 3, sizeof next[part]);
    }
    return ((here[0] ^ next[0]) | (here[1] ^ next[1]) | (here[2] ^ next[2])) == 0;
}

// A run of one colour from start to end (eight pixels or more), all in a
// smooth area but maybe the first and the last: one lookup, and the pattern
// or, where the colour needs no mix, one entry throughout.
void ditherRun(MixSearch& mixes, std::uint32_t colour, std::uint8_t* indexes, std::size_t start,
               std::size_t end, bool closeLeft, bool closeRight, const std::uint8_t* thresholds, std::size_t x,
               int strength) {
    const MixSearch::Mix mix = mixes.mixOf(colour);
    if (mix.mix == 0) {
        std::memset(indexes + start, mix.near, end - start);
        return;
    }
    for (std::size_t i = start; i < end; ++i) {
        const bool patterned = mix.tied || ((i != start || closeLeft) && (i + 1 != end || closeRight));
        indexes[i] = patterned && takesFar(thresholds[(x + i) & 7], mix.mix, strength) ? mix.far : mix.near;
    }
}

}  // namespace

std::uint8_t bayerThreshold(std::size_t x, std::size_t y) { return kBayer[y & 7][x & 7]; }

std::uint8_t ditheredEntry332(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::size_t x,
                              std::size_t y) {
    return level332(levels332(), bayerThreshold(x, y), red, green, blue);
}

namespace {

#if defined(REELPACK_SSE2)

// The levels of Levels332 for 32 pixels at a time.  A component's level is
// floor((128 value + offset) / (128 step)), offset = step (2m + 1).  Doubled,
// the sum is 256 value + 2 offset: the value comes as the high byte of its
// 16-bit lane straight from the unpack, and a saturating add keeps the sum
// in 16 bits.  A sum that saturates already stands at the top level (7 for
// red and green, 3 for blue), and so does 65,535.  The division is a shift
// and a multiply-high: floor(s / 9216) = ((s >> 10) * 7282) >> 16 and
// floor(s / 21760) = ((s >> 8) * 772) >> 16 for every 16-bit s (the tests
// compare every value at every place with the table).  Pixel i of a row of
// blocks of 32 has the threshold of place x + i; the even pixels of a block
// (one plane) have places x, x + 2, ..., whose thresholds repeat every four
// lanes, so one vector of offsets serves every block of the row.
struct DitherOffsets332 {
    __m128i redGreen[2];  // even, odd pixels
    __m128i blue[2];

    DitherOffsets332(const std::uint8_t* thresholds, std::size_t x) {
        for (int parity = 0; parity < 2; ++parity) {
            alignas(16) std::uint16_t redGreenLanes[8], blueLanes[8];
            for (std::size_t lane = 0; lane < 8; ++lane) {
                const int m = thresholds[(x + 2 * lane + static_cast<std::size_t>(parity)) & 7];
                redGreenLanes[lane] = static_cast<std::uint16_t>(2 * 36 * (2 * m + 1));
                blueLanes[lane] = static_cast<std::uint16_t>(2 * 85 * (2 * m + 1));
            }
            redGreen[parity] = _mm_load_si128(reinterpret_cast<const __m128i*>(redGreenLanes));
            blue[parity] = _mm_load_si128(reinterpret_cast<const __m128i*>(blueLanes));
        }
    }
};

// values: component values in the high bytes of 16-bit lanes (256 value).
inline __m128i redGreenLevels(__m128i values, __m128i offsets) {
    const __m128i sums = _mm_adds_epu16(values, offsets);
    return _mm_mulhi_epu16(_mm_srli_epi16(sums, 10), _mm_set1_epi16(7282));
}

inline __m128i blueLevels(__m128i values, __m128i offsets) {
    const __m128i sums = _mm_adds_epu16(values, offsets);
    return _mm_mulhi_epu16(_mm_srli_epi16(sums, 8), _mm_set1_epi16(772));
}

// The 3-3-2 values of one plane's 16 pixels (eight in each half).
inline __m128i dither332Plane(__m128i blue, __m128i green, __m128i red, const DitherOffsets332& offsets,
                              int parity) {
    const __m128i zero = _mm_setzero_si128();
    __m128i halves[2];
    for (int half = 0; half < 2; ++half) {
        const auto highBytes = [&](__m128i bytes) {
            return half == 0 ? _mm_unpacklo_epi8(zero, bytes) : _mm_unpackhi_epi8(zero, bytes);
        };
        const __m128i r = redGreenLevels(highBytes(red), offsets.redGreen[parity]);
        const __m128i g = redGreenLevels(highBytes(green), offsets.redGreen[parity]);
        const __m128i b = blueLevels(highBytes(blue), offsets.blue[parity]);
        halves[half] = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 5), _mm_slli_epi16(g, 2)), b);
    }
    return _mm_packus_epi16(halves[0], halves[1]);
}

// Dithers the row's pixels 32 at a time; returns how many it did.
std::size_t ditherBlocks332(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count,
                            const std::uint8_t* thresholds, std::size_t x) {
    if (count < 32) return 0;
    const DitherOffsets332 offsets(thresholds, x);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32, bgr += 96) {
        __m128i v[6];
        loadPlanes24(bgr, v);
        const __m128i even = dither332Plane(v[0], v[1], v[2], offsets, 0);
        const __m128i odd = dither332Plane(v[3], v[4], v[5], offsets, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indexes + i), _mm_unpacklo_epi8(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indexes + i + 16), _mm_unpackhi_epi8(even, odd));
    }
    return i;
}

#else

std::size_t ditherBlocks332(const std::uint8_t*, std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t) {
    return 0;
}

#endif

}  // namespace

void ditherRow332(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, std::size_t x,
                  std::size_t y, PaletteDepth depth) {
    const bool shown = depth != PaletteDepth::Full8;
    const Levels332& levels = shown ? shownLevels332() : levels332();
    const std::uint8_t* thresholds = kBayer[y & 7];
    const std::size_t done = shown ? 0 : ditherBlocks332(bgr, indexes, count, thresholds, x);
    bgr += 3 * done;
    for (std::size_t i = done; i < count; ++i, bgr += 3) {
        indexes[i] = level332(levels, thresholds[(x + i) & 7], bgr[2], bgr[1], bgr[0]);
    }
}

std::uint8_t ditheredEntry(MixSearch& mixes, std::uint32_t colour, std::size_t x, std::size_t y,
                           int strength) {
    const MixSearch::Mix mix = mixes.mixOf(colour);
    return takesFar(bayerThreshold(x, y), mix.mix, strength) ? mix.far : mix.near;
}

// Pixel by pixel, the colour is looked up in the mix cache: for its mix
// where the pixel lies in a smooth area, for its nearest entry only
// elsewhere (a pixel outside a smooth area shows its nearest entry whatever
// the mix, unless the mix is tied, so the costly mix search is made only
// for colours that some smooth pixel needs; a tied mix is found with the
// nearest entry).  One lookup answers both needs, and the entry is picked
// without a branch on which, nor on where runs of one colour end: where
// colours change every pixel or two, such a branch would be a guess, and
// often wrong.  Where eight pixels or more share one colour, the run is
// done at once (ditherRun).  Each pair of neighbours is compared once: a
// pixel's closeness to its right neighbour is the next pixel's closeness
// to its left.
void ditherRow(MixSearch& mixes, const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count,
               std::size_t x, std::size_t y, int strength) {
    if (count == 0) return;
    const std::uint8_t* thresholds = kBayer[y & 7];
    std::uint32_t colour = bgrColour(bgr, count > 1);
    std::uint64_t spread = spreadColour(colour);
    bool closeLeft = true;  // the first pixel has no left neighbour
    for (std::size_t i = 0; i < count;) {
        if (i + 8 <= count && eightAlike(bgr + 3 * i)) {
            std::size_t end = i + 8;
            while (end < count && bgrColour(bgr + 3 * end, end + 1 < count) == colour) ++end;
            const std::uint32_t right = end < count ? bgrColour(bgr + 3 * end, end + 1 < count) : colour;
            const std::uint64_t rightSpread = spreadColour(right);
            const bool closeRight = end == count || closeColours(spread, rightSpread);  // nor the last a right one
            ditherRun(mixes, colour, indexes, i, end, closeLeft, closeRight, thresholds, x, strength);
            colour = right;
            spread = rightSpread;
            closeLeft = closeRight;
            i = end;
            continue;
        }
        std::uint32_t right = colour;
        std::uint64_t rightSpread = spread;
        bool closeRight = true;  // nor the last a right one
        if (i + 1 < count) {
            right = bgrColour(bgr + 3 * (i + 1), i + 2 < count);
            rightSpread = spreadColour(right);
            closeRight = closeColours(spread, rightSpread);
        }
        const bool smooth = closeLeft & closeRight;
        const MixSearch::Mix mix = mixes.mixOrNear(colour, smooth);
        const bool far = (smooth | mix.tied) & takesFar(thresholds[(x + i) & 7], mix.mix, strength);
        indexes[i] = far ? mix.far : mix.near;
        colour = right;
        spread = rightSpread;
        closeLeft = closeRight;
        ++i;
    }
}

// The changed pixels and their two neighbours are dithered with one pixel
// more on each side, so that each sees both its neighbours; those outer two
// pixels are not kept (the row's end aside, they see only one).
DitheredSpan ditherRowSpan(MixSearch& mixes, const std::uint8_t* rowBgr, std::uint8_t* rowIndexes, std::size_t width,
                           std::size_t start, std::size_t end, std::size_t y, std::vector<std::uint8_t>& scratch,
                           int strength) {
    end = std::min(end, width);
    if (start >= end) return {start, start};
    const std::size_t first = start > 0 ? start - 1 : 0, last = std::min(end + 1, width);
    const std::size_t from = first > 0 ? first - 1 : 0, to = std::min(last + 1, width);
    if (scratch.size() < to - from) scratch.resize(width);
    ditherRow(mixes, rowBgr + 3 * from, scratch.data(), to - from, from, y, strength);
    std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(first - from),
              scratch.begin() + static_cast<std::ptrdiff_t>(last - from), rowIndexes + first);
    return {first, last};
}

}  // namespace reelpack
