// The FLI line-delta body (DELTA_FLI, chunk type 12, "line compression"):
// a frame coded as the lines and byte runs that differ from the frame
// before it.  FLI's later frames are all of this kind.
//
//   word  the first line that changed (lines above it are skipped)
//   word  the number of lines coded from it on, through the last that changed
//   then, for each of those lines:
//     byte  packet count of the line (0: the line did not change), exact
//     packets, each:
//       byte  columns to skip, 0..255
//       byte  signed size: s > 0 is followed by s bytes copied as they
//             stand; -s is followed by one byte repeated s times
//
// Unlike FLC's line delta, packets move by single bytes and the packet count
// is one byte: no line takes more than 255 packets.  A gap of more than 255
// unchanged columns is crossed by a skip of 255 and a packet that begins on
// unchanged pixels, so no packet has size 0.  A frame with no change is the
// two words 0 and 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelpack {

// The longest packet either way: a size byte of 127 or -127.
inline constexpr int kLineDeltaLongestRun = 127;

// Codes the change from previous to current (both width * height bytes, top
// row first) as a DELTA_FLI body in output.  Returns the body length, or -1
// when it does not fit in outputLength bytes or the picture is taller than
// 65535 lines.  Never writes past outputLength.
std::int32_t encodeLineDelta(const std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                             std::int32_t height, std::uint8_t* output, std::size_t outputLength);

}  // namespace reelpack
