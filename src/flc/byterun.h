// BYTE_RUN bodies (chunk type 15) for "-delta" files: whole pictures coded so
// that every common FLC player shows them.
//
// The body is the picture's lines, top line first, nothing between them.
// Each line is a packet-count byte, then packets that cover the line from
// left to right:
//
//   count n, 1..127     then one byte: n pixels of that value (a repeat)
//   count -n, -1..-127  then n bytes: n pixels as they stand (a literal)
//
// A literal never takes 128 pixels (count byte -128), which the format
// allows but readers that negate the count in a signed byte cannot read
// (GStreamer's flxdec refuses the chunk).
//
// Players read a line in one of two ways: until its pixels are filled, or
// for as many packets as its count byte says.  The second only works while
// the byte holds the true count, so no line has more than 255 packets.  A
// line wider than 255 x 127 = 32385 pixels needs more than 255 packets
// whatever they are; its count byte is 0, which the format reads as "more
// than 255" and which players that fill the line's pixels pass over.
//
// Unlike the default mode's encoder (encodeByteRun in repeatrun.h, repeats only,
// giving up near the size of the picture), this one never gives up: with
// literals, no line takes more than its pixels, a count byte and one packet
// head per 127 pixels (byteRunBodyBound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace reelpack {

// The longest body of a width x height picture: per line a count byte, the
// pixels and a packet head for every 127 of them.
std::size_t byteRunBodyBound(std::int32_t width, std::int32_t height);

// Codes pictures (width * height bytes, top row first, one byte per pixel)
// as BYTE_RUN bodies.  The encoder keeps its working memory for a line from
// one call to the next, so a movie's frames cost no allocation after the
// first.
class ByteRunEncoder {
public:
    ByteRunEncoder();
    ~ByteRunEncoder();
    ByteRunEncoder(ByteRunEncoder&&) noexcept;
    ByteRunEncoder& operator=(ByteRunEncoder&&) noexcept;

    // Returns the body length, or -1 when the body is longer than
    // outputLength (then the encoder stops as soon as it knows; the bytes it
    // wrote mean nothing).  Never writes past outputLength.  An output of
    // byteRunBodyBound bytes always takes the body.  A picture of height 0
    // gives an empty body; each line of a picture of width 0 is the count
    // byte 0.
    //
    // knownLeast, when not negative, is the picture's leastByteRunLength
    // (byterunleast.h), counted by the caller (on another thread, say): the
    // encoder then gives up at once when it passes outputLength, where it
    // would otherwise count it itself; the result is the same.
    std::int32_t encode(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                        std::uint8_t* output, std::size_t outputLength, std::int64_t knownLeast = -1);

private:
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace reelpack
