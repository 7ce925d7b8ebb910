// FLI output: the records of FLC's older form, which several game engines
// read and nothing else.
//
// An FLI file is a 128-byte header and frames, laid out as FLC's (flcfile.h)
// but with fewer fields and chunk types, and a picture of 320 x 200 always:
//
//   file header   size = the file's length (4), magic 0xAF11 (2), frames (2,
//                 the ring frame not counted), width 320 (2), height 200 (2),
//                 depth 8 (2), flags 3 (2: the file was closed properly),
//                 speed in 1/70 s (2); the remaining 110 bytes are 0
//   frame header  size (4), magic 0xF1FA (2), chunks (2), 8 bytes 0
//   chunk header  size (4), type (2)
//
// Chunks: COLOR_64 (11) as one packet of all 256 entries (packet count 1,
// skip 0, count 0 meaning 256, then red, green and blue of each entry,
// 0..63), 778 bytes; DELTA_FLI (12, flilinedelta.h); BYTE_RUN (15, as FLC's,
// byterun.h); FLI_COPY (16, the 64,000 pixels as they stand).  Every chunk
// has an even size (a pad byte counted in it where needed), and no frame
// reaches 64 KiB: FLI's readers hold a frame in one 64 KiB segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelpack {

inline constexpr std::uint16_t kFliMagic = 0xAF11;
inline constexpr std::uint16_t kFliWidth = 320;
inline constexpr std::uint16_t kFliHeight = 200;
inline constexpr std::uint16_t kFliFinishedFlags = 3;

inline constexpr std::uint16_t kChunkColour64 = 11;
inline constexpr std::uint16_t kChunkDeltaFli = 12;
inline constexpr std::uint16_t kChunkFliCopy = 16;

// The delay between frames is counted in 1/70 s, the VGA's vertical refresh.
inline constexpr std::uint32_t kFliTicksPerSecond = 70;

// A COLOR_64 chunk of all 256 entries: header 6, packet count 2, skip and
// count 2, 768 components.
inline constexpr std::size_t kColour64ChunkSize = 6 + 2 + 2 + 256 * 3;

// Every frame is smaller than this.
inline constexpr std::size_t kFliFrameLimit = 65536;

// The FLI file header, 128 bytes; every byte not named is 0.
struct FliHeader {
    std::uint32_t size = 0;
    std::uint16_t frames = 0;
    std::uint16_t speed = 0;  // in 1/70 s
    static constexpr std::size_t kSize = 128;
    // magic, width, height, depth and flags are FLI's fixed values.
    void toBytes(std::uint8_t* image) const;
};

}  // namespace reelpack
