// Uncompressed 24- and 32-bit video: every frame chunk is the whole
// picture, rows bottom row first (top row first for a negative height),
// pixels blue, green, red (and a fourth byte that is not used), handed to
// the colour stage as they stand.
#pragma once

#include <memory>

#include "codecs/framedecoder.h"

namespace reelpack {

// The decoder of a 24- or 32-bit uncompressed stream, or a RunFailure naming
// the bit depth.
std::unique_ptr<FrameDecoder> makeDibDecoder(const MovieForm& form);

}  // namespace reelpack
