// The one FLC reader of the tests and the fuzzer: it takes a file apart into
// its header, frames and chunks, and walks the three coded chunk bodies
// (COLOR_256, BYTE_RUN, DELTA_FLC).  It needs only the standard library and
// the little-endian readers of src/filelayer.h, so the fuzz target builds it
// without GoogleTest; and it never reads outside the bytes it is given:
// every size and count in the file is checked against what is left before
// it is used.
//
// The file: a 128-byte header (size, magic 0xAF12, frame count, width,
// height, depth, flags, speed, and the offsets of frames 0 and 1 at 80 and
// 84), then frames.  A frame is a 16-byte header (size, type 0xF1FA, chunk
// count, 8 reserved bytes) followed by its chunks; a chunk is a 6-byte header
// (size, type) followed by its body.  Every size counts its own header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace reelpack::testing {

using ByteView = std::span<const std::uint8_t>;

// The format's numbers are written here again, not taken from the writer's
// header (src/flc/flcfile.h): a wrong number there must not pass its own reader.
inline constexpr std::size_t kFlcHeaderSize = 128;
inline constexpr std::size_t kFrameHeaderSize = 16;
inline constexpr std::size_t kChunkHeaderSize = 6;
inline constexpr std::uint16_t kFlcMagic = 0xAF12;
inline constexpr std::uint16_t kFrameType = 0xF1FA;

inline constexpr std::uint16_t kColour256 = 4;
inline constexpr std::uint16_t kDeltaFlc = 7;
inline constexpr std::uint16_t kByteRun = 15;
inline constexpr std::uint16_t kCopy = 16;

struct FlcHeader {
    std::uint32_t size = 0;  // the file's length, or the estimate written before the frames
    std::uint16_t magic = 0;
    std::uint16_t frameCount = 0;  // the movie's frames, the ring frame not counted
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t depth = 0;
    std::uint16_t flags = 0;  // 3 once the header was finished after the last frame
    std::uint16_t speed = 0;  // milliseconds a frame
    std::uint32_t frame0Offset = 0;
    std::uint32_t frame1Offset = 0;
};

struct ChunkPlace {
    std::size_t offset = 0;  // of the chunk header in the file
    std::uint32_t size = 0;  // header included
    std::uint16_t type = 0;
    ByteView body;           // the bytes after the chunk header, inside the file
};

struct FramePlace {
    std::size_t offset = 0;  // of the frame header in the file
    std::uint32_t size = 0;  // header included
    std::uint16_t chunkCount = 0;
    std::vector<ChunkPlace> chunks;
};

// The frames of a file, in order, as far as they hold together.  problem
// names the first frame that does not ("frame k: ..."): a header cut off, a
// type other than 0xF1FA, a size past the file, a chunk header or chunk past
// its frame, chunks that do not add up to the frame; the frames before it
// are kept.  A file shorter than its header has no header and no frames.
struct FlcLayout {
    FlcHeader header;
    std::vector<FramePlace> frames;
    std::string problem;
    bool ok() const { return problem.empty(); }
};

FlcLayout readFlc(ByteView file);

// What a BYTE_RUN line held: its count byte and the packets it was coded in.
struct ByteRunLine {
    std::uint8_t countByte = 0;
    int packets = 0;
    int repeats = 0;
    int literals = 0;
    int longestRepeat = 0;
    // Players that read a line by its count byte need it to be the packet
    // count (0 standing for more than 255).
    bool counted() const { return countByte == (packets > 255 ? 0 : packets); }
};

// BYTE_RUN: per line a count byte, then packets until the line is full: a
// signed count c, then one byte repeated c times (c > 0) or -c bytes as they
// stand (c < 0).  The count byte is not trusted (lines report it).  Writes
// width x height pixels to `pixels` unless it is null; appends a line to
// `lines` unless it is null.  Returns the first fault, empty when the body
// covers every line exactly.
std::string walkByteRun(ByteView body, std::size_t width, std::size_t height, std::uint8_t* pixels,
                        std::vector<ByteRunLine>* lines);

// The first line whose count byte is not its packet count, empty when none.
std::string countByteProblem(const std::vector<ByteRunLine>& lines);

// DELTA_FLC: the number of coded lines; per line opcode words (11: skip
// -word lines, 10: the last pixel of an odd width, 00: the packet count,
// which ends them), then packets of (pixels to skip, c): c > 0 copies c
// words, c < 0 repeats one word -c times.  Applies the body to `pixels` (the
// picture before) unless it is null; sets wordAligned to false when a packet
// starts on an odd column.  Returns the first fault, empty when every coded
// line was read and nothing follows.
std::string walkDeltaFlc(ByteView body, std::size_t width, std::size_t height, std::uint8_t* pixels,
                         bool* wordAligned = nullptr);

// COLOR_256: a packet count, then packets of (entries to skip, entries to
// set, 0 meaning 256), each entry three 8-bit components.  Sets the entries
// of `palette` (768 bytes) unless it is null.
std::string walkPalette(ByteView body, std::uint8_t* palette);

}  // namespace reelpack::testing
