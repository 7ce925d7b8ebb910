// Uncompressed 24-bit video ("DIB "): every frame chunk is the whole picture,
// rows bottom row first (top row first for a negative height), pixels blue,
// green, red, handed to the colour stage as they stand.
#pragma once

#include <memory>

#include "framedecoder.h"

namespace reelpack {

// The decoder of a 24-bit uncompressed stream, or a RunFailure naming the
// bit depth when the stream is not 24-bit.
std::unique_ptr<FrameDecoder> makeDibDecoder(const MovieForm& form);

}  // namespace reelpack
