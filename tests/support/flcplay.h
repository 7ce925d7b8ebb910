// A small FLC player for the tests: it takes a file apart into frames and
// chunks and plays it the way a real player does, keeping the picture and
// the palette from frame to frame.  It reads every chunk type reelpack
// writes (COLOR_256, BYTE_RUN with both packet kinds, DELTA_FLC, COPY) and
// names the first thing it cannot read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "avibuilder.h"

namespace reelpack::testing {

using Picture = std::vector<std::uint8_t>;  // pixel values, top row first
using PaletteBytes = std::array<std::uint8_t, 768>;

inline constexpr std::uint16_t kColour256 = 4;
inline constexpr std::uint16_t kDeltaFlc = 7;
inline constexpr std::uint16_t kByteRun = 15;
inline constexpr std::uint16_t kCopy = 16;

struct Chunk {
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    Bytes body;
};

struct Frame {
    std::uint32_t size = 0;
    std::uint16_t chunkCount = 0;
    std::vector<Chunk> chunks;

    // The frame's picture chunk (an empty one when it has none).
    const Chunk& picture() const;
};

// The frames of a file, each with its chunks, as far as their sizes hold.
std::vector<Frame> framesOf(const Bytes& flc);

struct Shown {
    Picture pixels;
    PaletteBytes palette{};
};

// What a player shows, frame after frame: each frame's chunks are applied to
// the picture and palette the frame before left.  error names the first
// chunk that could not be played; the frames before it are kept.
struct Playback {
    std::vector<Shown> frames;
    std::string error;
};

Playback play(const Bytes& flc);

// The picture in colours: three bytes a pixel (red, green, blue) through
// the frame's palette.
Bytes coloursOf(const Shown& shown);

}  // namespace reelpack::testing
