// The FLC line-delta body (DELTA_FLC, chunk type 7): a frame coded as the
// lines and word runs that differ from the frame before it.
//
// The body is a sequence of little-endian 16-bit words and bytes:
//
//   word  number of lines that carry packets (lines only skipped are not counted)
//   then, for each such line:
//     opcode words, each read by its top two bits:
//       11  line skip: the word as a signed number is -n; move down n lines
//           (n at most 16384, so longer skips take several opcodes)
//       10  last pixel: the low byte goes into the line's last pixel; used
//           for odd widths, whose last pixel no word can reach
//       00  packet count of this line; the last opcode before its packets
//     packets, each:
//       byte  columns to skip, 0..255
//       byte  signed count: c > 0 is followed by c words copied as they
//             stand (2c pixels); -c is followed by one word whose two pixels
//             repeat c times (2c pixels)
//
// A word's low byte is its left pixel.  Pixels are paired from the start of
// the line, so every skip and run moves by whole words.  The body stops after
// the last changed line.  A frame with no change is line 0 with no packets
// (the words 1 and 0), not the word 0 alone: that makes a chunk of 8 bytes,
// shorter than some players read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace reelpack {

// Codes the change from previous to current (both width * height bytes, top
// row first, one byte per pixel) as a DELTA_FLC body in output.  Returns the
// body length, or -1 when the body does not fit in outputLength bytes (or a
// line needs more packets than its count word holds).  Never writes past
// outputLength.  A picture without change is 01 00 00 00; one with no
// pixels at all has no line to name: its body is 00 00.
//
// The encoder keeps its working memory for a line from one call to the next,
// so a movie's frames cost no allocation after the first.
class DeltaFlcEncoder {
public:
    DeltaFlcEncoder();
    ~DeltaFlcEncoder();
    DeltaFlcEncoder(DeltaFlcEncoder&&) noexcept;
    DeltaFlcEncoder& operator=(DeltaFlcEncoder&&) noexcept;

    std::int32_t encode(const std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                        std::int32_t height, std::uint8_t* output, std::size_t outputLength);
    // encode, after which previous holds the current picture, whatever the
    // result: a movie's encoder, which keeps the picture before, then need
    // not copy each whole picture, only the lines that changed, each while
    // it is at hand.
    std::int32_t encodeAndKeep(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                               std::int32_t height, std::uint8_t* output, std::size_t outputLength);

    // encodeAndKeep in two bands at once, for a caller with a second
    // thread.  prepareBands sizes the encoder's memory for both (so that
    // neither allocates).  Then codeLowerBand, on the other thread, codes
    // the lines from lowerBandStart on apart, while encodeAndKeepInBands,
    // with the same pictures, codes the lines above it; that then calls
    // waitForLower, which returns once codeLowerBand has, and joins the two.
    // The body, its length and previous are then as encodeAndKeep leaves
    // them.  The two bands touch no line of the pictures in common, nor
    // anything else.
    // The first line of the lower band of a picture of `height` lines.
    static std::int32_t lowerBandStart(std::int32_t height);
    void prepareBands(std::int32_t width, std::int32_t height);
    void codeLowerBand(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                       std::int32_t height);
    std::int32_t encodeAndKeepInBands(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                                      std::int32_t height, std::uint8_t* output, std::size_t outputLength,
                                      const std::function<void()>& waitForLower);

private:
    struct Scratch;

    void prepare(std::int32_t width);
    // encode, copying each changed line into keep (when not null) once
    // coded; in two bands when waitForLower is given.
    std::int32_t encodeLines(const std::uint8_t* previous, const std::uint8_t* current, std::uint8_t* keep,
                             std::int32_t width, std::int32_t height, std::uint8_t* output,
                             std::size_t outputLength, const std::function<void()>* waitForLower);
    // previous made the current picture when the body was given up
    // (length -1) part way; returns length.
    static std::int32_t keepAll(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                                std::int32_t height, std::int32_t length);

    std::unique_ptr<Scratch> scratch_;
};

// The body of a frame with no change, as DeltaFlcEncoder::encode writes it
// for two equal pictures: 01 00 00 00.  Returns its length, or -1 when it does not fit.
std::int32_t encodeUnchangedDeltaFlc(std::uint8_t* output, std::size_t outputLength);

// DeltaFlcEncoder::encode for a single pair of pictures.
std::int32_t encodeDeltaFlc(const std::uint8_t* previous, const std::uint8_t* current,
                            std::int32_t width, std::int32_t height, std::uint8_t* output,
                            std::size_t outputLength);

}  // namespace reelpack
