// The default mode's whole-picture bodies: COPY (chunk type 16) and
// BYTE_RUN (chunk type 15) of repeat packets only.
//
//   COPY      the picture's width * height pixels as they stand, top line
//             first
//   BYTE_RUN  the lines, top line first, nothing between them; each line is
//             a packet-count byte (0 when the line has more than 255
//             packets), then packets that cover it from left to right:
//               byte  n, 1..126: a run of n pixels (never past the line's end)
//               byte  the run's pixel value
//
// A picture whose BYTE_RUN body grows past width * height - 100 bytes is
// written as COPY: the encoder gives up as soon as it gets there.  (The
// whole pictures of "-delta" files take byterun.h's encoder, with literal
// packets, which never gives up.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelpack {

// COPY: the picture's bytes as they stand.
void encodeCopy(const std::uint8_t* picture, std::size_t pictureLength, std::uint8_t* output);

// BYTE_RUN: each line as runs of 1 to 126 equal pixels, a packet-count byte
// in front.  Returns the body length, or -1 when the body grows past
// width * height - 100 bytes (then the caller writes COPY instead).  output
// holds outputLength bytes; the encoder never writes past them.
std::int32_t encodeByteRun(const std::uint8_t* picture, std::uint8_t* output,
                           std::size_t outputLength, std::int32_t width, std::int32_t height);

}  // namespace reelpack
