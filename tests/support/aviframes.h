// The frame chunks of an AVI file held in memory, for tests that feed a
// decoder chunk by chunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "avibuilder.h"

namespace reelpack::testing {

// The data of every chunk called id (by default "00dc", stream 0's
// compressed video) inside the movie list, in file order.  The walk follows
// RIFF's rules (sizes, pad bytes, nested lists) and stops at a chunk that
// runs past its parent.
std::vector<std::span<const std::uint8_t>> movieChunks(const Bytes& file, aviwrite::FourCC id = "00dc");

// The palette after the BITMAPINFOHEADER of the first video stream's "strf":
// biClrUsed entries (or 2^biBitCount when 0) of blue, green, red, unused,
// returned as red, green, blue triples.  Empty when there is none.
Bytes moviePaletteRgb(const Bytes& file);

}  // namespace reelpack::testing
