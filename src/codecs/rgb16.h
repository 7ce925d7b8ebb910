// Uncompressed 16-bit video: X1R5G5B5 words, low byte first, rows bottom row
// first (top row first for a negative height), each row padded to 4 bytes.
// The colours are the ones Microsoft Video 1 uses and are reduced to 3-3-2
// the same way.
#pragma once

#include <memory>

#include "codecs/framedecoder.h"

namespace reelpack {

std::unique_ptr<FrameDecoder> makeRgb16Decoder(const MovieForm& form);

}  // namespace reelpack
