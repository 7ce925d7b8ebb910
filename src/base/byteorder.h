// Little-endian fields: every multi-byte field of AVI, FLC and the codecs'
// streams is stored low byte first, whatever the machine's own order.  Read
// and written a byte at a time, which compilers turn into one load or store
// on a little-endian machine.
#pragma once

#include <cstdint>

namespace reelpack {

inline std::uint16_t getLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t getLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t getLe64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(getLe32(p)) | static_cast<std::uint64_t>(getLe32(p + 4)) << 32;
}

inline void putLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace reelpack
