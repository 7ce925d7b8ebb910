// BYTE_RUN bodies (chunk type 15) for FLI files: the picture whole, in the
// packets FLI's own readers take.
//
// The body is the picture's lines, top line first.  Each line is a
// packet-count byte (the exact count), then packets that cover the line:
//
//   count n, 1..127     then one byte: n pixels of that value
//   count -n, -1..-127  then n bytes: n pixels as they stand
//
// A literal never takes 128 pixels (count byte -128): readers that negate
// the count in a signed byte read -128 as -128 again and give up (GStreamer's
// flxdec does).  Runs of 3 or more equal pixels are repeats, the rest goes
// into literals; a line of 320 pixels takes at most 213 packets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelpack {

// Codes the picture (width * height bytes, top row first) as a BYTE_RUN
// body.  Returns its length, or -1 when it does not fit in outputLength
// bytes or a line would take more than 255 packets (a line wider than
// 255 x 127 pixels).  Never writes past outputLength.
std::int32_t encodeFliByteRun(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                              std::uint8_t* output, std::size_t outputLength);

}  // namespace reelpack
