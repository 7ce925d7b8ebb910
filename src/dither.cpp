// Ordered dithering onto the 3-3-2 palette and onto any palette.
#include "dither.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "bayer.h"
#include "palette.h"
#include "simd.h"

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

std::uint8_t level332(const Levels332& levels, std::uint8_t m, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue) {
    return static_cast<std::uint8_t>(levels.redGreen[m][red] << 5 | levels.redGreen[m][green] << 2 |
                                     levels.blue[m][blue]);
}

// Blue, green and red at bgr as 0xRRGGBB; one four-byte load where a
// fourth byte follows (more is set to say so).
std::uint32_t colourAt(const std::uint8_t* bgr, bool more) {
    if constexpr (std::endian::native == std::endian::little) {
        if (more) {
            std::uint32_t bytes;
            std::memcpy(&bytes, bgr, sizeof bytes);
            return bytes & 0xFFFFFFu;
        }
    }
    return std::uint32_t{bgr[2]} << 16 | std::uint32_t{bgr[1]} << 8 | bgr[0];
}

// Whether two colours 0xRRGGBB differ by no more than kSmoothStep in any
// component: the pixel lies in a smooth area of the row.
inline bool closeColours(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference > kSmoothStep || difference < -kSmoothStep) return false;
    }
    return true;
}

// Whether threshold m picks the far entry of a mix of share mix / 64 at the
// strength: (m + 1/2) / 64 < (mix / 64) (strength / 16).
inline bool takesFar(std::uint8_t m, int mix, int strength) { return (2 * m + 1) * 8 < mix * strength; }

}  // namespace

std::uint8_t bayerThreshold(std::size_t x, std::size_t y) { return kBayer[y & 7][x & 7]; }

std::uint8_t ditheredEntry332(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::size_t x,
                              std::size_t y) {
    return level332(levels332(), bayerThreshold(x, y), red, green, blue);
}

namespace {

#if defined(REELPACK_SSE2)

// The levels of Levels332 for 32 pixels at a time.  A component's level is
// floor((128 value + offset) / (128 step)), offset = step (2m + 1); the sum
// fits 16 bits, and the division is a shift and a multiply-high:
// floor(x / 4608) = ((x >> 9) * 7282) >> 16 and floor(x / 10880) =
// ((x >> 7) * 772) >> 16 for every sum that can occur (checked for all of
// them by the tests, which compare with the table).  Pixel i of a row of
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
                redGreenLanes[lane] = static_cast<std::uint16_t>(36 * (2 * m + 1));
                blueLanes[lane] = static_cast<std::uint16_t>(85 * (2 * m + 1));
            }
            redGreen[parity] = _mm_load_si128(reinterpret_cast<const __m128i*>(redGreenLanes));
            blue[parity] = _mm_load_si128(reinterpret_cast<const __m128i*>(blueLanes));
        }
    }
};

inline __m128i redGreenLevels(__m128i values, __m128i offsets) {
    const __m128i sums = _mm_add_epi16(_mm_slli_epi16(values, 7), offsets);
    const __m128i levels = _mm_mulhi_epu16(_mm_srli_epi16(sums, 9), _mm_set1_epi16(7282));
    return _mm_min_epi16(levels, _mm_set1_epi16(7));
}

inline __m128i blueLevels(__m128i values, __m128i offsets) {
    const __m128i sums = _mm_add_epi16(_mm_slli_epi16(values, 7), offsets);
    return _mm_mulhi_epu16(_mm_srli_epi16(sums, 7), _mm_set1_epi16(772));
}

// The 3-3-2 values of one plane's 16 pixels (eight in each half).
inline __m128i dither332Plane(__m128i blue, __m128i green, __m128i red, const DitherOffsets332& offsets,
                              int parity) {
    const __m128i zero = _mm_setzero_si128();
    __m128i halves[2];
    for (int half = 0; half < 2; ++half) {
        const auto widen = [&](__m128i bytes) {
            return half == 0 ? _mm_unpacklo_epi8(bytes, zero) : _mm_unpackhi_epi8(bytes, zero);
        };
        const __m128i r = redGreenLevels(widen(red), offsets.redGreen[parity]);
        const __m128i g = redGreenLevels(widen(green), offsets.redGreen[parity]);
        const __m128i b = blueLevels(widen(blue), offsets.blue[parity]);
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
                  std::size_t y) {
    const Levels332& levels = levels332();
    const std::uint8_t* thresholds = kBayer[y & 7];
    const std::size_t done = ditherBlocks332(bgr, indexes, count, thresholds, x);
    bgr += 3 * done;
    for (std::size_t i = done; i < count; ++i, bgr += 3) {
        indexes[i] = level332(levels, thresholds[(x + i) & 7], bgr[2], bgr[1], bgr[0]);
    }
}

std::uint8_t ditheredEntry(NearestEntry& nearest, std::uint32_t colour, std::size_t x, std::size_t y,
                           int strength) {
    const NearestEntry::Mix mix = nearest.mixOf(colour);
    return takesFar(bayerThreshold(x, y), mix.mix, strength) ? mix.far : mix.near;
}

// Along a run of one colour only the threshold changes: the mix is looked up
// once per run, and the row's eight thresholds are compared with its share.
// Along a run of one colour the mix is looked up once.
void ditherRow(NearestEntry& nearest, const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count,
               std::size_t x, std::size_t y, int strength) {
    const std::uint8_t* thresholds = kBayer[y & 7];
    std::uint32_t runColour = 0xFFFFFFFFu;  // no colour
    NearestEntry::Mix mix;
    std::uint32_t left = 0;
    for (std::size_t i = 0; i < count; ++i, bgr += 3) {
        const bool more = i + 1 < count;
        const std::uint32_t colour = colourAt(bgr, more);
        if (colour != runColour) {
            runColour = colour;
            mix = nearest.mixOf(colour);
        }
        std::uint8_t entry = mix.near;
        if (mix.mix != 0 && (i == 0 || closeColours(colour, left)) &&
            (!more || closeColours(colour, colourAt(bgr + 3, i + 2 < count))) &&
            takesFar(thresholds[(x + i) & 7], mix.mix, strength)) {
            entry = mix.far;
        }
        indexes[i] = entry;
        left = colour;
    }
}

}  // namespace reelpack
