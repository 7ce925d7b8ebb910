// The fixed 3-3-2 palette, and 24- and 32-bit frames reduced to it row by
// row (SSE2 where the target has it).
#include "colour/palette.h"

#include "base/byteorder.h"
#include "base/simd.h"

namespace reelpack {

void makePalette332(Palette& palette) {
    int entry = 0;
    for (int red = 0; red < 8; ++red) {
        for (int green = 0; green < 8; ++green) {
            for (int blue = 0; blue < 4; ++blue) {
                palette[entry++] = Myrgb{static_cast<std::uint8_t>(red * 36),
                                         static_cast<std::uint8_t>(green * 36),
                                         static_cast<std::uint8_t>(blue * 85)};
            }
        }
    }
}

namespace {

// Converts one row of 3-byte pixels.  Four pixels at a time are loaded as
// three 32-bit words so the compiler keeps everything in registers.
void convertRow24Scalar(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4, source += 12, target += 4) {
        // b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3
        const std::uint32_t w0 = getLe32(source), w1 = getLe32(source + 4), w2 = getLe32(source + 8);
        const std::uint8_t b0 = static_cast<std::uint8_t>(w0), g0 = static_cast<std::uint8_t>(w0 >> 8),
                           r0 = static_cast<std::uint8_t>(w0 >> 16), b1 = static_cast<std::uint8_t>(w0 >> 24);
        const std::uint8_t g1 = static_cast<std::uint8_t>(w1), r1 = static_cast<std::uint8_t>(w1 >> 8),
                           b2 = static_cast<std::uint8_t>(w1 >> 16), g2 = static_cast<std::uint8_t>(w1 >> 24);
        const std::uint8_t r2 = static_cast<std::uint8_t>(w2), b3 = static_cast<std::uint8_t>(w2 >> 8),
                           g3 = static_cast<std::uint8_t>(w2 >> 16), r3 = static_cast<std::uint8_t>(w2 >> 24);
        target[0] = rgbTo332(r0, g0, b0);
        target[1] = rgbTo332(r1, g1, b1);
        target[2] = rgbTo332(r2, g2, b2);
        target[3] = rgbTo332(r3, g3, b3);
    }
    for (; x < width; ++x, source += 3, ++target) {
        *target = rgbTo332(source[2], source[1], source[0]);
    }
}

#if defined(REELPACK_SSE2)

// rgbTo332 on 16 pixels held as three planes.  The 16-bit shifts pull bits
// of the neighbouring byte in; the masks drop them.
inline __m128i planesTo332(__m128i blue, __m128i green, __m128i red) {
    const __m128i redBits = _mm_and_si128(red, _mm_set1_epi8(static_cast<char>(0xE0)));
    const __m128i greenBits = _mm_and_si128(_mm_srli_epi16(green, 3), _mm_set1_epi8(0x1C));
    const __m128i blueBits = _mm_and_si128(_mm_srli_epi16(blue, 6), _mm_set1_epi8(0x03));
    return _mm_or_si128(redBits, _mm_or_si128(greenBits, blueBits));
}

// Converts the row's pixels 32 at a time; returns how many it did.
std::int32_t convertBlocks24(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 32 <= width; x += 32, source += 96, target += 32) {
        __m128i v[6];
        loadPlanes24(source, v);
        const __m128i even = planesTo332(v[0], v[1], v[2]);
        const __m128i odd = planesTo332(v[3], v[4], v[5]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_unpacklo_epi8(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), _mm_unpackhi_epi8(even, odd));
    }
    return x;
}

#else

std::int32_t convertBlocks24(const std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }

#endif

void convertRow24(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
    const std::int32_t done = convertBlocks24(source, target, width);
    convertRow24Scalar(source + 3 * static_cast<std::size_t>(done), target + done, width - done);
}

// The 3-3-2 value of a 32-bit pixel (blue, green, red, unused) loaded as a
// little-endian X8R8G8B8 word (X << 24 | R << 16 | G << 8 | B).
inline std::uint32_t xrgb8888To332(std::uint32_t word) {
    return ((word >> 16) & 0xE0u) | ((word >> 11) & 0x1Cu) | ((word >> 6) & 0x03u);
}

#if defined(REELPACK_SSE2)

// 16 four-byte pixels, 64 bytes, are four registers.  As for three-byte
// pixels, a riffle (out[2j] = in[j], out[2j + 1] = in[32 + j]) moves byte p
// to 2p mod 63, and after four of them byte 4k + c (pixel k, channel c)
// stands at 64k + 16c mod 63 = 16c + k: blue, green, red and the unused
// byte fill one register each, in pixel order.
inline void riffle4(__m128i (&v)[4]) {
    const __m128i first[2] = {v[0], v[1]};
    const __m128i second[2] = {v[2], v[3]};
    for (int i = 0; i < 2; ++i) {
        v[2 * i] = _mm_unpacklo_epi8(first[i], second[i]);
        v[2 * i + 1] = _mm_unpackhi_epi8(first[i], second[i]);
    }
}

// Converts the row's 4-byte pixels 16 at a time; returns how many it did.
std::int32_t convertBlocks32(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16, source += 64, target += 16) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * i));
        riffle4(v);
        riffle4(v);
        riffle4(v);
        riffle4(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), planesTo332(v[0], v[1], v[2]));
    }
    return x;
}

#else

std::int32_t convertBlocks32(const std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }

#endif

// The frame may end right after the last pixel's red byte (its fourth byte
// is never used): in the row stored last, the last pixel is read by its
// three bytes, and no block reaches it.
void convertRow32(const std::uint8_t* source, std::uint8_t* target, std::int32_t width, bool lastStored) {
    const std::int32_t wordPixels = lastStored ? width - 1 : width;
    std::int32_t x = convertBlocks32(source, target, wordPixels);
    for (source += 4 * static_cast<std::size_t>(x); x < wordPixels; ++x, source += 4) {
        target[x] = static_cast<std::uint8_t>(xrgb8888To332(getLe32(source)));
    }
    if (lastStored && width > 0) target[width - 1] = rgbTo332(source[2], source[1], source[0]);
}

// Any other step: the first three bytes of each pixel are blue, green, red.
void convertRowStep(const std::uint8_t* source, std::uint8_t* target, std::int32_t width,
                    std::int32_t step) {
    for (std::int32_t x = 0; x < width; ++x, source += step) {
        target[x] = rgbTo332(source[2], source[1], source[0]);
    }
}

// Whether the walk's reads fit in rgbLength bytes: the last byte read is
// the red byte of the last pixel stored, (pixelCount - 1) * step + 2.
// Divides rather than multiplies, so no size can overflow the test.
bool walkFits(std::uint64_t pixelCount, std::uint64_t step, std::uint64_t rgbLength) {
    if (rgbLength < 3) return false;
    return step == 0 || (pixelCount - 1) <= (rgbLength - 3) / step;
}

}  // namespace

void convertDib24(const std::uint8_t* rgbFrame, std::size_t rgbLength, std::uint8_t* indexFrame,
                  std::size_t indexLength, std::int32_t width, std::int32_t height,
                  std::int32_t bitDepth, bool topDown, std::size_t stride) {
    if (width <= 0 || height <= 0) return;
    // The distance from one pixel to the next; 24 bits give 3.
    const std::int32_t step = bitDepth >> 3;
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (step < 0 || pixelCount > indexLength) return;
    const std::uint64_t pixelsLength = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(step);
    const std::uint64_t rowLength = stride != 0 ? stride : pixelsLength;
    if (stride == 0 || stride == pixelsLength) {
        if (!walkFits(pixelCount, static_cast<std::uint64_t>(step), rgbLength)) return;
    } else if (stride < pixelsLength || rgbLength < pixelsLength ||
               (rgbLength - pixelsLength) / rowLength < static_cast<std::uint64_t>(height - 1)) {
        return;
    }

    for (std::int32_t y = 0; y < height; ++y) {
        // Stored rows run bottom row first, so output row 0 is the last row stored.
        const std::int32_t storedRow = topDown ? y : height - 1 - y;
        const std::uint8_t* source = rgbFrame + rowLength * static_cast<std::uint64_t>(storedRow);
        std::uint8_t* target = indexFrame + static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(y);
        if (step == 3) convertRow24(source, target, width);
        else if (step == 4) convertRow32(source, target, width, storedRow == height - 1);
        else convertRowStep(source, target, width, step);
    }
}

}  // namespace reelpack
