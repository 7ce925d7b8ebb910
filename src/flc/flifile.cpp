// The FLI header's byte image.
#include "flc/flifile.h"

#include <cstring>

#include "base/byteorder.h"
#include "flc/flcfile.h"

namespace reelpack {

// Lays the header out in the caller's buffer, which must hold kSize bytes, as little-endian fields
// at fixed offsets.
void FliHeader::toBytes(std::uint8_t* image) const {
    // Has to precede the field writes, which it would wipe; bytes 18 to 127 get their value only
    // here.
    std::memset(image, 0, kSize);
    putLe32(image + 0, size);
    putLe16(image + 4, kFliMagic);
    putLe16(image + 6, frames);
    putLe16(image + 8, kFliWidth);
    putLe16(image + 10, kFliHeight);
    putLe16(image + 12, kFlcDepth);
    putLe16(image + 14, kFliFinishedFlags);
    putLe16(image + 16, speed);
}

}  // namespace reelpack
