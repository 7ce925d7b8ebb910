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

    // encodeAndKeep with a second thread's help.  prepareShared sizes the
    // encoder's memory for pictures of width x height (so that neither
    // thread allocates) and opens their lines to both.  Then codeSideShare,
    // on the other thread, takes runs of lines from the bottom up and codes
    // them apart, while encodeAndKeepShared, with the same pictures, takes
    // runs from the top down and codes them straight into the body, until
    // the two meet.  That then calls waitForSide, which returns once
    // codeSideShare has, and joins the two.  Each thread calls
    // linesDone(from, to) for every run [from, to) it has coded, while the
    // lines are at hand.  The body, its length and previous are then as
    // encodeAndKeep leaves them.  The two threads touch no line of the
    // pictures in common, nor anything else.
    using LinesDone = std::function<void(std::int32_t from, std::int32_t to)>;
    void prepareShared(std::int32_t width, std::int32_t height);
    void codeSideShare(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                       const LinesDone& linesDone);
    std::int32_t encodeAndKeepShared(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                                     std::int32_t height, std::uint8_t* output, std::size_t outputLength,
                                     const LinesDone& linesDone, const std::function<void()>& waitForSide);

    // For each line of the pictures last coded, which stretches of 64
    // words (128 pixels) changed, as LeastLineLengths (byterunleast.h)
    // takes them: bit k when a word of [64k - 1, 64k + 64] did, the last
    // pixel of an odd width counting as a word after the last; 0 for a line
    // unchanged; every bit for a changed line of more than 64 stretches.
    // Known for every line once a body is coded, not for all once the
    // encoder gave up; nullptr before the first picture.
    const std::uint64_t* changedStretches() const;

private:
    struct Scratch;

    void prepare(std::int32_t width, std::int32_t height);
    // encode, copying each changed line into keep (when not null) once
    // coded; shared with the side thread when waitForSide is given.
    std::int32_t encodeLines(const std::uint8_t* previous, const std::uint8_t* current, std::uint8_t* keep,
                             std::int32_t width, std::int32_t height, std::uint8_t* output,
                             std::size_t outputLength, const LinesDone* linesDone,
                             const std::function<void()>* waitForSide);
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
