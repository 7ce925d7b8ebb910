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
