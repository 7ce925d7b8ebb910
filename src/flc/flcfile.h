// FLC output: the file's records and their writing.  The frames' bodies
// come from the encoders (repeatrun.h, byterun.h, flidelta.h).
//
// An FLC file is a 128-byte header followed by frames.  Each frame is a
// 16-byte frame header and its chunks; each chunk is a 6-byte chunk header
// (32-bit size, 16-bit type) and its body.  Every field is little-endian and
// every record packed; sizes count the headers they begin with.
//
//   file header   size (4), magic 0xAF12 (2), frames (2), width (2),
//                 height (2), depth 8 (2), flags (2), speed in ms (4),
//                 ..., offset of frame 0 (4, at 80), of frame 1 (4, at 84)
//   frame header  size (4), magic 0xF1FA (2), chunks (2), 8 reserved bytes
//   chunk header  size (4), type (2)
//
// A frame holds one body, DELTA_FLC, BYTE_RUN or COPY, after a COLOR_256
// chunk when the palette goes with it (frame 0, and frames whose palette
// is their own or has changed): packets (2), then per packet entries to
// skip (1), entries (1, 0 meaning 256) and their red, green and blue
// bytes, 0-255.  After the movie's frames comes the ring frame, frame 0's
// picture once more, after which a player goes on at frame 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/filelayer.h"
#include "colour/palette.h"

namespace reelpack {

// Chunk types.
inline constexpr std::uint16_t kChunkColour256 = 4;
inline constexpr std::uint16_t kChunkDeltaFlc = 7;
inline constexpr std::uint16_t kChunkByteRun = 15;
inline constexpr std::uint16_t kChunkCopy = 16;

inline constexpr std::uint16_t kFlcMagic = 0xAF12;
inline constexpr std::uint16_t kFrameMagic = 0xF1FA;

// Bits per pixel: every file this writer makes is 8-bit.
inline constexpr std::uint16_t kFlcDepth = 8;

// Header flags, set once the file is complete: every frame written, and
// the ring frame after them.
inline constexpr std::uint16_t kFlcFinished = 0x0001;
inline constexpr std::uint16_t kFlcLooped = 0x0002;

// A whole palette in a colour chunk: 256 entries of red, green, blue,
// which a packet's entry count of 0 stands for.
inline constexpr std::size_t kPaletteBytes = 256 * 3;
inline constexpr std::uint8_t kAllEntries = 0;

// The file header, 128 bytes.  Fields the writer leaves alone are 0 on disk.
struct Myflihdr {
    std::uint32_t size = 0;    // 0: length of the file (an estimate by default)
    std::uint16_t magic = 0;   // 4
    std::uint16_t frames = 0;  // 6: movie frames, the ring frame not counted
    std::uint16_t width = 0;   // 8
    std::uint16_t height = 0;  // 10
    std::uint16_t depth = 0;   // 12
    std::uint16_t flags = 0;   // 14: kFlcFinished | kFlcLooped in a complete "-delta" file
    std::uint16_t speed = 0;   // 16: delay between frames in ms (bytes 18-19 stay 0)
    std::uint32_t oframe1 = 0; // 80: file offset of frame 0
    std::uint32_t oframe2 = 0; // 84: file offset of frame 1
    static constexpr std::size_t kSize = 128;
    void toBytes(std::uint8_t* image) const;
};

// The frame header, 16 bytes; the last 8 are reserved and 0.
struct Myfrmhdr {
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    std::uint16_t chunks = 0;
    static constexpr std::size_t kSize = 16;
    void toBytes(std::uint8_t* image) const;
};

// The chunk header, 6 bytes: no gap between the size and the type.
struct Mychkhdr {
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    static constexpr std::size_t kSize = 6;
    void toBytes(std::uint8_t* image) const;
};

// The head of a colour chunk's contents: one packet, no entry skipped, a
// count of 0 that the format reads as 256.
struct Mypal {
    std::uint16_t packets = 0;
    std::uint8_t skip = 0;
    std::uint8_t count = 0;
    static constexpr std::size_t kSize = 4;
    void toBytes(std::uint8_t* image) const;
};

// Bytes of a frame beyond its body: frame header and data chunk header,
// plus the colour chunk (6 + 4 + 768) when the palette goes with it.
inline constexpr std::uint32_t kFrameOverhead = static_cast<std::uint32_t>(Myfrmhdr::kSize + Mychkhdr::kSize);
inline constexpr std::uint32_t kPaletteChunkSize =
    static_cast<std::uint32_t>(Mychkhdr::kSize + Mypal::kSize + kPaletteBytes);
inline constexpr std::uint32_t kFrameOverheadWithPalette = kFrameOverhead + kPaletteChunkSize;

// The delay in milliseconds from one frame to the next of a movie of `rate`
// frames per `scale` seconds: scale * 1000 / rate, truncated toward zero,
// worked out in 64 bits; a rate of 0 gives 0.
std::int64_t flcSpeed(std::int32_t scale, std::int32_t rate);

// What the file header says of the movie, worked out once by the run.
struct FlcMovie {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t frames = 0;  // movie frames, the ring frame not counted
    std::uint16_t speed = 0;   // delay between frames in ms
};

// Fills the file header and the colour chunk head.  The header's size field
// is an upper bound, as if every frame carried the palette and a COPY body.
void fillFlcHeader(const FlcMovie& movie, Myflihdr& fliHeader, Mypal& palHeader);

void writeFlcHeader(OutputStream& out, const Myflihdr& fliHeader);

// Writes one frame: frame header, the colour chunk when withPalette, the data
// chunk header and the body, each through its own writeRecords.  With
// evenChunks, a body of odd length is followed by a pad byte (0), counted in
// the chunk's size and the frame's: readers that walk a file by its data and
// step over a byte wherever they stand at an odd offset then keep their place.
void writeFlcFrame(OutputStream& out, const std::uint8_t* body, std::int32_t bodyLength,
                   std::uint16_t chunkType, bool withPalette, const Mypal& palHeader,
                   const Palette& palette, bool evenChunks = false);

}  // namespace reelpack
