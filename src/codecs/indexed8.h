// Uncompressed 8-bit palettised video: one byte per pixel, an index into
// the colour table that follows the format in "strf" (biClrUsed entries,
// 0 meaning 256), rows bottom row first (top row first for a negative
// height), each row padded to 4 bytes.  The FLC keeps the movie's palette
// and pixel values as they stand: nothing is lost.
#pragma once

#include <memory>

#include "codecs/framedecoder.h"

namespace reelpack {

std::unique_ptr<FrameDecoder> makeIndexed8Decoder(const MovieForm& form);

}  // namespace reelpack
