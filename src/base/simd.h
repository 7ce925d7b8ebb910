// The one SIMD switch.  SSE2 is part of every x86-64, so the fast routines
// use it there; elsewhere, or in a build configured with -DREELPACK_SIMD=OFF
// (which defines REELPACK_NO_SIMD, so that the portable code is compiled and
// tested on x86 too), the portable code beside each of them does the same
// work.
#pragma once

#if defined(__SSE2__) && !defined(REELPACK_NO_SIMD)
#define REELPACK_SSE2 1
#include <emmintrin.h>
#endif

#include <cstdint>

namespace reelpack {

#if defined(REELPACK_SSE2)

// 32 pixels, 96 bytes, are six registers.  A riffle interleaves the first
// 48 bytes with the last 48 byte by byte (out[2j] = in[j],
// out[2j + 1] = in[48 + j]), which moves byte p to 2p mod 95.  After four
// riffles byte 3k + c (pixel k, channel c) stands at 48k + 16c mod 95: the
// blue, green and red bytes of the even pixels fill registers 0, 1 and 2,
// those of the odd pixels registers 3, 4 and 5, each in pixel order.  Plain
// SSE2 has no byte shuffle, and this needs only its unpack instructions.
inline void riffle(__m128i (&v)[6]) {
    const __m128i firstHalf[3] = {v[0], v[1], v[2]};
    for (int i = 0; i < 3; ++i) {
        const __m128i secondHalf = v[i + 3];
        v[2 * i] = _mm_unpacklo_epi8(firstHalf[i], secondHalf);
        v[2 * i + 1] = _mm_unpackhi_epi8(firstHalf[i], secondHalf);
    }
}

// Loads 32 pixels of blue, green, red (96 bytes) as six planes: blue,
// green, red of the even pixels in v[0..2], of the odd ones in v[3..5].
inline void loadPlanes24(const std::uint8_t* source, __m128i (&v)[6]) {
    for (int i = 0; i < 6; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * i));
    riffle(v);
    riffle(v);
    riffle(v);
    riffle(v);
}

#endif

}  // namespace reelpack
