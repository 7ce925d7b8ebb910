// A structural check of a finished FLC file, for the hostile-input tests and
// the fuzzer: it reads the file the way a player would and reports the first
// thing that does not add up.
//
// What a complete file looks like: a 128-byte header (magic 0xAF12, depth 8,
// width and height above 0, a frame count F), then exactly F + 1 frames (the
// movie frames and the ring frame) and nothing after them.  Each frame is a
// 16-byte header (size, 0xF1FA, chunk count) whose size covers its chunks
// exactly; each chunk is a 6-byte header (size, type) whose size covers its
// body exactly.  Frame 0 carries the palette; every frame carries one picture
// chunk, and every picture body decodes to exactly width x height pixels
// without reading past its end.  A BYTE_RUN line's count byte is its number
// of packets (0 for more than 255).
//
// A file whose header was finished once it was complete (flags 3: the
// "-delta" form, made to play everywhere) also holds no COPY chunk, no
// picture chunk shorter than 10 bytes (but for a picture of one pixel), and
// no BYTE_RUN line of more than 255 packets where 255 can cover the width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace reelpack::testing {

struct FlcReport {
    std::string problem;           // empty when the file is complete
    std::uint32_t frameCount = 0;  // frames in the file, the ring frame included
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool ok() const { return problem.empty(); }
};

// Reads the whole file; never reads outside `file`.
FlcReport checkFlcFile(std::span<const std::uint8_t> file);

}  // namespace reelpack::testing
