// The colours of the last frame, kept by a stage whose pixel values depend
// on nothing but the colours and their places, so that the pieces of a row
// that show what they showed in the frame before are not converted again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/simd.h"

namespace reelpack {

// Whether two pieces of a row hold the same colours.  A whole piece
// (kPiecePixels, 96 bytes) is six compares of 16 bytes, with no call.
inline bool samePiece(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
#if defined(REELPACK_SSE2)
    if (bytes == 96) {
        __m128i equal = _mm_set1_epi8(-1);
        for (std::size_t at = 0; at < 96; at += 16) {
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
            equal = _mm_and_si128(equal, _mm_cmpeq_epi8(left, right));
        }
        return _mm_movemask_epi8(equal) == 0xFFFF;
    }
#endif
    return std::memcmp(a, b, bytes) == 0;
}

// The colours of the last frame, kept by a stage whose pixel values depend
// on nothing but the colours and their places: where a piece of a row shows
// the colours it showed in the frame before, and the frame goes into the
// picture the frame before went into, the picture already holds its values.
class KeptColours {
public:
    // Starts a frame of frameBytes colour bytes; unless samePicture, all of
    // it counts as changed.
    void startFrame(bool samePicture, std::size_t frameBytes) {
        comparable_ = samePicture && kept_.size() == frameBytes;
        if (!comparable_) kept_.assign(frameBytes, 0);
    }

    // Calls run(start, end) for each run of changed pieces (piecePixels
    // wide) of row y, width pixels at bgr, once their colours are kept.
    // (Each piece is compared on its own: most rows of a moving picture
    // change somewhere, and a comparison of the whole row first costs more
    // than it saves.)  Pixels are blue, green,
    // red, or with pixelBytes 4 blue, green, red, alpha (a stage that sees
    // the alpha keeps it too).
    template <typename Run>
    void forEachChangedRun(const std::uint8_t* bgr, std::size_t y, std::size_t width, std::size_t piecePixels,
                           Run run, std::size_t pixelBytes = 3) {
        const std::size_t rowBytes = pixelBytes * width;
        std::uint8_t* kept = kept_.data() + y * rowBytes;
        std::size_t runStart = 0;
        bool inRun = false;
        const auto endRun = [&](std::size_t end) {
            std::memcpy(kept + pixelBytes * runStart, bgr + pixelBytes * runStart, pixelBytes * (end - runStart));
            run(runStart, end);
            inRun = false;
        };
        for (std::size_t x = 0; x < width; x += piecePixels) {
            const std::size_t count = std::min(piecePixels, width - x);
            if (!comparable_ || !samePiece(kept + pixelBytes * x, bgr + pixelBytes * x, pixelBytes * count)) {
                if (!inRun) runStart = x;
                inRun = true;
            } else if (inRun) {
                endRun(x);
            }
        }
        if (inRun) endRun(width);
    }

private:
    std::vector<std::uint8_t> kept_;  // rows of pixels as handed over
    bool comparable_ = false;
};

}  // namespace reelpack
