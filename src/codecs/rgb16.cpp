// The decoder of uncompressed 16-bit video: each row's X1R5G5B5 words
// reduced to 3-3-2, sixteen at a time where SSE2 is at hand.
#include "codecs/rgb16.h"

#include <vector>

#include "io/filelayer.h"
#include "colour/palette.h"
#include "base/errors.h"
#include "base/simd.h"

namespace reelpack {

namespace {

#if defined(REELPACK_SSE2)

// rgb555To332, 16 pixels at a time; returns how many it did.
std::size_t convertBlocks16(const std::uint8_t* source, std::uint8_t* target, std::size_t width) {
    std::size_t x = 0;
    // Only whole groups of 16 are taken, so no load or store passes the row's end: a width of 40
    // gives two rounds and returns 32, leaving 8 pixels to the caller.
    for (; x + 16 <= width; x += 16, source += 32, target += 16) {
        __m128i values[2];
        for (int i = 0; i < 2; ++i) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * i));
            // In each word the top three bits of red (14-12) land on bits 7-5, the top three of
            // green (9-7) on 4-2 and the top two of blue (4-3) on 1-0. The masks also drop the
            // unused bit 15, so 0x7C00 becomes 0xE0 and 0xFFFF becomes 0xFF.
            values[i] = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(w, 7), _mm_set1_epi16(0xE0)),
                                     _mm_or_si128(_mm_and_si128(_mm_srli_epi16(w, 5), _mm_set1_epi16(0x1C)),
                                                  _mm_and_si128(_mm_srli_epi16(w, 3), _mm_set1_epi16(0x03))));
        }
        // The pack saturates, but no lane exceeds 0xFF, so each value passes unchanged; values[0]
        // fills the low eight bytes, which keeps the pixels in order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_packus_epi16(values[0], values[1]));
    }
    return x;
}

#else

// Zero pixels done makes convertRow16 convert the whole row one pixel at a time.
std::size_t convertBlocks16(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }

#endif

void convertRow16(const std::uint8_t* source, std::uint8_t* target, std::size_t width) {
    std::size_t x = convertBlocks16(source, target, width);
    for (; x < width; ++x) target[x] = rgb555To332(getLe16(source + 2 * x));
}

class Rgb16Decoder final : public FrameDecoder {
public:
    explicit Rgb16Decoder(const MovieForm& form)
        : form_(form), stride_(rowStride(form.width, 16)) {}

    ColourForm colourForm() const override { return ColourForm::Fixed332; }
    // Row padding counts: three pixels take 6 bytes but a stride of 8.
    std::size_t largestFrame() const override { return stride_ * static_cast<std::size_t>(form_.height); }

    std::uint32_t bytesToRead(std::uint32_t size, std::int32_t frameNumber) const override {
        return wholePictureBytes("16-bit", form_, largestFrame(), size, frameNumber);
    }

    // The fixed palette takes the fast path; a movie-wide palette maps each
    // colour through its table; dithering and gathering get the colours.
    void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour, std::uint8_t* picture,
                std::size_t pictureLength) override {
        const std::size_t width = static_cast<std::size_t>(form_.width);
        const std::size_t height = static_cast<std::size_t>(form_.height);
        // The loops below check no bounds, so this test covers every row read and written; a short
        // frame or picture leaves the picture as it was.
        if (size < largestFrame() || pictureLength < width * height) return;
        const bool needsColours = colour.needsColours15();
        const std::uint8_t* map = needsColours ? nullptr : colour.colourMap15();
        // Every element is overwritten below, so colours left from an earlier frame do no harm.
        if (needsColours) colours_.resize(width * height);
        for (std::size_t row = 0; row < height; ++row) {
            // For a bottom-up frame of 240 rows, picture row 0 comes from stored row 239.
            const std::size_t storedRow = form_.topDown ? row : height - 1 - row;
            const std::uint8_t* source = data + storedRow * stride_;
            if (needsColours) {
                for (std::size_t x = 0; x < width; ++x) colours_[row * width + x] = getLe16(source + 2 * x) & 0x7FFF;
            } else if (map != nullptr) {
                // Clearing bit 15 keeps the index below 32,768, whatever the stream puts in that
                // bit.
                for (std::size_t x = 0; x < width; ++x) picture[row * width + x] = map[getLe16(source + 2 * x) & 0x7FFF];
            } else {
                convertRow16(source, picture + row * width, width);
            }
        }
        // Runs once after the loop, when colours_ holds the whole picture, top row first and
        // without row padding.
        if (needsColours) colour.convert15(colours_.data(), form_.width, form_.height, picture, pictureLength);
    }

private:
    MovieForm form_;
    std::size_t stride_;
    std::vector<std::uint16_t> colours_;  // the picture's colours, when the colour stage needs them
};

}  // namespace

std::unique_ptr<FrameDecoder> makeRgb16Decoder(const MovieForm& form) { return std::make_unique<Rgb16Decoder>(form); }

}  // namespace reelpack
