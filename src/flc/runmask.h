// Where runs of equal pixels start, a block of pixels at a time: bit i of a
// change mask is set when pixel i of the block differs from the pixel before
// it.  Flat stretches give empty masks and are passed a block at a time;
// noisy ones give one bit per run, found with a count of trailing zeros
// instead of a compare per pixel.  Both BYTE_RUN encoders find their runs
// with it.
#pragma once

#include <cstdint>

#include "base/byteorder.h"
#include "base/simd.h"

namespace reelpack::runmask {

#if defined(REELPACK_SSE2)

// Pixels a mask covers.
inline constexpr std::int32_t kBlock = 16;

// The mask of the kBlock pixels from `pixels` on; reads pixels[-1] too.
inline std::uint32_t changeMask(const std::uint8_t* pixels) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels - 1));
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFF;
}

#else

inline constexpr std::int32_t kBlock = 8;

// Eight pixels as one word: a byte of the difference is nonzero where the
// pixels differ; its top bit is then gathered by one multiplication.
inline std::uint32_t changeMask(const std::uint8_t* pixels) {
    const std::uint64_t difference = getLe64(pixels) ^ getLe64(pixels - 1);
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t nonzero = (((difference & low7) + low7) | difference) & ~low7;
    return static_cast<std::uint32_t>(((nonzero >> 7) * 0x0102040810204080ull) >> 56);
}

#endif

}  // namespace reelpack::runmask
