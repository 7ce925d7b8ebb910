// A small FLC player for the tests: it takes a file apart into frames and
// chunks (with the reader of flcread.h) and plays it the way a real player
// does, keeping the picture and the palette from frame to frame.  It reads
// every chunk type reelpack writes (COLOR_256, BYTE_RUN with both packet
// kinds, DELTA_FLC, COPY) and names the first thing it cannot read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "flcread.h"

namespace reelpack::testing {

using Picture = std::vector<std::uint8_t>;  // pixel values, top row first
using PaletteBytes = std::array<std::uint8_t, 768>;

struct Chunk {
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    Bytes body;
};

struct Frame {
    std::size_t offset = 0;  // of the frame header in the file
    std::uint32_t size = 0;
    std::uint16_t chunkCount = 0;
    std::vector<Chunk> chunks;

    // The frame's picture chunk (an empty one when it has none).
    const Chunk& picture() const;
    bool hasPalette() const;
};

// The frames of a file, each with a copy of its chunks, as far as they hold
// together (readFlc names what stops them).
std::vector<Frame> framesOf(const Bytes& flc);

struct Shown {
    Picture pixels;
    PaletteBytes palette{};
};

// What a player shows, frame after frame: each frame's chunks are applied to
// the picture and palette the frame before left.  error names the first
// chunk that could not be played, or the frame that does not hold together;
// the frames before it are kept.
struct Playback {
    std::vector<Shown> frames;
    std::string error;
};

Playback play(const Bytes& flc);

// The picture in colours: three bytes a pixel (red, green, blue) through
// the frame's palette.
Bytes coloursOf(const Shown& shown);

// A BYTE_RUN body on its own, decoded into a picture of width x height, with
// what each line held.  problem is empty when the body covers every line
// exactly; the count bytes are not checked here (see countByteProblem).
struct DecodedByteRun {
    std::string problem;
    Picture pixels;
    std::vector<ByteRunLine> lines;
};

DecodedByteRun decodeByteRun(const Bytes& body, std::size_t width, std::size_t height);

}  // namespace reelpack::testing
