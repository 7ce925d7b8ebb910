// The AVI movie list: the kept video stream's frames and palette changes,
// read front to back from the chunk the header walk stopped at.
//
// The movie list ("LIST" "movi") holds the chunks of every stream,
// interleaved, and others (JUNK, index pieces); "LIST" "rec " groups are
// entered.  Chunks of stream NN (two decimal digits) are named:
//
//   "NNdb"  an uncompressed frame
//   "NNdc"  a compressed frame (size 0: a dropped frame)
//   "NNpc"  a palette change (AVIPALCHANGE), from the next frame on:
//             byte  first entry
//             byte  number of entries, 0 meaning 256
//             word  flags (not used)
//             then per entry: red, green, blue, flags (bytes)
//
// The list ends at its declared size or at the end of the file.  An OpenDML
// file (over 1 GB) goes on after the first "RIFF" "AVI " chunk with "RIFF"
// "AVIX" chunks, each holding one more "LIST" "movi" that continues the
// movie list; everything else in them (the "ix##" index chunks too) is
// passed over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "avi/avi.h"
#include "io/filelayer.h"

namespace reelpack {

// A stream's number as its chunk ids spell it: two decimal digits (0 to 99).
std::string streamNumberText(std::int32_t number);

// The entries a palette-change chunk sets, as the chunk holds them.
struct PaletteChange {
    struct Entry {
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
        std::uint8_t flags = 0;
    };
    std::size_t first = 0;  // the first entry set
    std::size_t count = 0;  // entries set, 1 to 256; first + count is at most 256
    std::array<Entry, 256> entries{};  // entries[0] sets palette entry `first`
};

struct ChunkHead;

class MovieListReader {
public:
    // in stands at the first chunk inside the movie list.
    MovieListReader(InputStream& in, const AviHeaders& headers);

    enum class Chunk {
        Frame,          // "NNdb" / "NNdc": a frame of the kept stream
        PaletteChange,  // "NNpc": palette entries that change from the next frame on
        End             // no more frames
    };

    // Moves to the next frame or palette-change chunk of the kept stream
    // and returns its kind and size.
    Chunk findChunk(std::uint32_t& size);

    // Moves to the next frame chunk, passing over palette changes, and
    // returns its size, or false when the movie list holds no more frames.
    bool findFrame(std::uint32_t& size);

    // Reads `wanted` of the frame's `size` bytes into target and passes over
    // the rest and the pad byte.  False when the file ends inside the frame.
    bool readFrame(std::uint8_t* target, std::uint32_t size, std::uint32_t wanted);

    // A part of a frame's bytes: where it starts in the chunk, and its length.
    struct FramePart {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    // readFrame for a caller that looks at some parts of the `wanted` bytes
    // only (parts in order, inside them): those are read, the others keep
    // what target held.  An input that cannot tell it holds all `wanted`
    // bytes is read whole, so that the frame ends the list as readFrame
    // would.
    bool readFrameParts(std::uint8_t* target, std::uint32_t size, std::uint32_t wanted,
                        std::span<const FramePart> parts);

    // Reads the palette-change chunk of `size` bytes that findChunk found,
    // or raises RunFailure when it is cut short (by its size or by the end
    // of the file) or names entries past 255.
    PaletteChange readPaletteChange(std::uint32_t size);

    // Reads the palette-change chunk as readPaletteChange does and drops it,
    // unchecked: a movie without a palette of its own has none to change.
    void passPaletteChange(std::uint32_t size);

    // How the movie list ended, once findChunk or readFrame found its end:
    // whole, or cut short (the input ended inside a chunk, or before the
    // end the list declares).
    enum class Ending { Whole, InsideFrame, BetweenChunks };
    Ending ending() const { return ending_; }

    // Where the input stands: after findChunk, the first byte of the chunk's data.
    std::uint64_t position() const { return in_.position(); }

private:
    // The chunk's first bytes, as many as a palette change of 256 entries takes.
    static constexpr std::uint32_t kLargestPaletteChange = 4 + 256 * 4;
    using PaletteChangeBytes = std::array<std::uint8_t, kLargestPaletteChange>;
    bool readPaletteChangeBytes(PaletteChangeBytes& bytes, std::uint32_t size);

    bool findNextMovieList();
    bool readChunkHeadInside(ChunkHead& head);

    InputStream& in_;
    std::uint64_t end_;
    bool endDeclared_;
    Ending ending_ = Ending::Whole;
    FourCC uncompressedId_;
    FourCC compressedId_;
    FourCC paletteChangeId_;
};

}  // namespace reelpack
