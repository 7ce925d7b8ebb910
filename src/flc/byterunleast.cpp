// The least length of BYTE_RUN lines: counted with compares of neighbouring
// pixels, sixteen at a time where SSE2 is at hand, and kept stretch by
// stretch from one picture to the next.
#include "flc/byterunleast.h"

#include <algorithm>
#include <cstddef>

#include "base/simd.h"

namespace reelpack {

namespace {

// A line's least length less its fixed 3 bytes: the part its pixels
// [from, to) make, 2 for each pixel that starts a run (but pixel 0) less 1
// for each run of one pixel.  Pixel x starts a run when it differs from
// pixel x - 1 (pixel 0 always does); it is a run of its own when it starts
// one and pixel x + 1 starts one too, or there is no pixel x + 1.
std::int64_t leastPartOf(const std::uint8_t* line, std::int32_t width, std::int32_t from, std::int32_t to) {
    std::int64_t part = 0;
    std::int32_t x = from;
    if (x == 0 && x < to) {
        part -= width == 1 || line[1] != line[0] ? 1 : 0;
        ++x;
    }
#if defined(REELPACK_SSE2)
    // Byte counters, emptied before any can pass 255.  A block's compares
    // read the pixel after it, so blocks stop a pixel short of the line.
    constexpr std::int32_t kLanes = 16;
    constexpr std::int32_t kRounds = 255;
    const std::int32_t blocksEnd = std::min(to, width - 1);
    const auto load = [&](std::int32_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
    };
    const auto total = [](__m128i counters) {
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        return static_cast<std::int64_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    // Of n pixels, n - same start a run and n - notAlone are alone:
    // 2 (n - same) - (n - notAlone).
    const auto partOf = [&](std::int64_t pixels, __m128i sameAsBefore, __m128i notAlone) {
        return pixels - 2 * total(sameAsBefore) + total(notAlone);
    };
    while (x + kLanes <= blocksEnd) {
        __m128i sameAsBefore = _mm_setzero_si128();
        __m128i notAlone = _mm_setzero_si128();
        std::int32_t rounds = 0;
        for (; rounds < kRounds && x + kLanes <= blocksEnd; ++rounds, x += kLanes) {
            const __m128i here = load(x);
            const __m128i equalBefore = _mm_cmpeq_epi8(here, load(x - 1));
            const __m128i equalAfter = _mm_cmpeq_epi8(load(x + 1), here);
            // A lane that compares equal holds 0xFF: subtracting it adds 1.
            sameAsBefore = _mm_sub_epi8(sameAsBefore, equalBefore);
            notAlone = _mm_sub_epi8(notAlone, _mm_or_si128(equalBefore, equalAfter));
        }
        part += partOf(static_cast<std::int64_t>(rounds) * kLanes, sameAsBefore, notAlone);
    }
    // The few pixels left before blocksEnd: one block that ends there,
    // reaching back over pixels already counted, whose lanes are masked out.
    const std::int32_t left = blocksEnd - x;
    if (left > 0 && blocksEnd - kLanes >= 1) {
        alignas(16) static constexpr std::uint8_t kLastLanes[2 * kLanes] = {
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastLanes + left));
        const std::int32_t at = blocksEnd - kLanes;
        const __m128i here = load(at);
        const __m128i equalBefore = _mm_cmpeq_epi8(here, load(at - 1));
        const __m128i equalAfter = _mm_cmpeq_epi8(load(at + 1), here);
        part += partOf(left, _mm_sub_epi8(_mm_setzero_si128(), _mm_and_si128(equalBefore, lanes)),
                       _mm_sub_epi8(_mm_setzero_si128(), _mm_and_si128(_mm_or_si128(equalBefore, equalAfter), lanes)));
        x = blocksEnd;
    }
#endif
    for (; x < to; ++x) {
        const bool startsRun = line[x] != line[x - 1];
        const bool nextStartsRun = x + 1 == width || line[x + 1] != line[x];
        part += startsRun ? (nextStartsRun ? 1 : 2) : 0;
    }
    return part;
}

constexpr std::int64_t kFixedLineLength = 3;  // the count byte and the first run

}  // namespace

std::int64_t leastLineLength(const std::uint8_t* line, std::int32_t width) {
    return kFixedLineLength + leastPartOf(line, width, 0, width);
}

std::int64_t leastByteRunLength(const std::uint8_t* picture, std::int32_t width, std::int32_t height) {
    if (height <= 0) return 0;
    if (width <= 0) return height;  // the count byte 0 a line
    std::int64_t least = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        least += leastLineLength(picture + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width);
    }
    return least;
}

void LeastLineLengths::prepare(std::int32_t width, std::int32_t height) {
    width_ = std::max(width, 0);
    stretches_ = (width_ + kStretchPixels - 1) / kStretchPixels;
    const auto lines = static_cast<std::size_t>(std::max(height, 0));
    known_.assign(lines, 0);
    lineLengths_.assign(lines, 0);
    stretchParts_.assign(lines * static_cast<std::size_t>(stretches_), 0);
}

void LeastLineLengths::forget() { std::fill(known_.begin(), known_.end(), std::uint8_t{0}); }

std::int64_t LeastLineLengths::linesLength(const std::uint8_t* picture, std::int32_t from, std::int32_t to,
                                           const std::uint64_t* changed) {
    std::int64_t least = 0;
    for (std::int32_t y = from; y < to; ++y) {
        const std::uint8_t* line = picture + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        least += countLine(line, y, changed[y]);
    }
    return least;
}

// A line known and unchanged keeps its length; one known whose stretches
// the mask can name has those counted again; any other is counted whole.
std::int64_t LeastLineLengths::countLine(const std::uint8_t* line, std::int32_t y, std::uint64_t changed) {
    const auto index = static_cast<std::size_t>(y);
    if (width_ == 0) return 1;  // the count byte 0
    if (known_[index] != 0 && changed == 0) return lineLengths_[index];
    const bool whole = known_[index] == 0 || stretches_ > 64;
    std::int32_t* parts = stretchParts_.data() + index * static_cast<std::size_t>(stretches_);
    std::int64_t length = whole ? kFixedLineLength : lineLengths_[index];
    for (std::int32_t k = 0; k < stretches_; ++k) {
        if (!whole && (changed >> k & 1) == 0) continue;
        const std::int32_t start = k * kStretchPixels;
        const auto part = static_cast<std::int32_t>(
            leastPartOf(line, width_, start, std::min(start + kStretchPixels, width_)));
        length += whole ? part : part - parts[k];
        parts[k] = part;
    }
    known_[index] = 1;
    lineLengths_[index] = length;
    return length;
}

}  // namespace reelpack
