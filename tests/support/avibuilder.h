// Building AVI byte images for tests: typical movies in one call, and every
// piece on its own (records, chunks, lists, lying sizes) for hostile ones.
//
// The records, the RIFF builder and the header list layout are the ones the
// makeavi tool writes with (tools/aviwrite.h).
//
// A typical movie from buildAvi():
//
//   RIFF 'AVI '
//     LIST 'hdrl'  avih, LIST 'strl' (strh 'vids', strf BITMAPINFOHEADER),
//                  [LIST 'strl' of a second stream: audio or video]
//     [JUNK]
//     LIST 'movi'  per frame: [LIST 'rec '] frame chunk, [audio chunk]
//     [idx1]
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "../../tools/aviwrite.h"

namespace reelpack::testing {

using aviwrite::Bytes;
using aviwrite::ChunkOptions;    // {.sizeField = lie, .padOddSize = false}
using aviwrite::OpenList;
using aviwrite::RiffWriter;      // chunk(), beginList()/endList(), list(), raw(), bytes()
using aviwrite::appendU16;       // appendU16(bytes, value): little-endian 16 bits
using aviwrite::appendU32;       // appendU32(bytes, value): little-endian 32 bits
using aviwrite::patchU32;        // patchU32(bytes, offset, value): overwrite a 32-bit field
using aviwrite::readU16;         // readU16(bytes, offset)
using aviwrite::readU32;         // readU32(bytes, offset)

// ---- Records (byte images with typical values) ------------------------------

// AVIMAINHEADER, 56 bytes; flags AVIF_HASINDEX.
Bytes aviMainHeader(std::uint32_t totalFrames, std::int32_t width, std::int32_t height,
                    std::uint32_t microSecPerFrame = 83333, std::uint32_t streams = 1);

// AVISTREAMHEADER, 56 bytes: time base rate / scale per second, length in those units.
Bytes streamHeader(aviwrite::FourCC fccType, aviwrite::FourCC fccHandler, std::uint32_t scale, std::uint32_t rate,
                   std::uint32_t length, std::uint32_t suggestedBufferSize = 0, std::uint32_t sampleSize = 0);

// BITMAPINFOHEADER, 40 bytes; biSizeImage from the padded rows.
Bytes bitmapInfoHeader(std::int32_t width, std::int32_t height, std::int16_t bitCount = 24,
                       aviwrite::FourCC compression = aviwrite::kBiRgb);

// PCM WAVEFORMAT, 16 bytes.
Bytes waveFormat(std::uint16_t channels = 1, std::uint32_t samplesPerSec = 8000, std::uint16_t bitsPerSample = 16);

// ---- Frames ------------------------------------------------------------------

// A 24-bit "DIB " frame from RGB pixels given top row first: rows bottom row
// first, pixels blue, green, red, rows padded to 4 bytes (none when width % 4 == 0).
Bytes dibFrameFromTopDown(std::span<const std::uint8_t> rgbTopDown, std::int32_t width, std::int32_t height);

// ---- Whole movies -------------------------------------------------------------

enum class SecondStream { none, audio, video };

// What buildAvi() writes; defaults make a one-stream 8x4 "DIB " movie at 12 fps.
struct MovieRecipe {
    std::int32_t width = 8;
    std::int32_t height = 4;
    aviwrite::FourCC handler = "DIB ";              // strh fccHandler of the video stream
    aviwrite::FourCC compression = aviwrite::kBiRgb;  // strf biCompression
    std::int16_t bitCount = 24;
    std::uint32_t scale = 1;                        // strh dwScale
    std::uint32_t rate = 12;                        // strh dwRate
    std::optional<std::uint32_t> totalFrames;      // avih dwTotalFrames; default frames.size()
    std::vector<Bytes> frames;                      // coded frame data, one chunk each
    aviwrite::FourCC frameId = "00db";              // id of the frame chunks ("00dc" for compressed)
    Bytes palette;                                  // strf colours after the BITMAPINFOHEADER (blue, green,
                                                    // red, 0 each; biClrUsed counts them); none by default

    SecondStream secondStream = SecondStream::none;
    aviwrite::FourCC secondHandler = "MSVC";        // handler of a second video stream
    std::vector<std::uint32_t> audioChunkSizes;     // size of the audio chunk after frame i (0: none)
    aviwrite::FourCC audioId = "01wb";              // id of the audio chunks

    std::optional<std::uint32_t> junkSize;          // JUNK chunk between hdrl and movi
    bool recLists = false;                          // wrap each frame and its audio in LIST 'rec '
    bool index = true;                              // idx1 after the movie list
};

// Where buildAvi() put things, for tests that look inside or patch.
struct MovieLayout {
    std::size_t mainHeader = 0;                 // offset of the avih data
    std::vector<std::size_t> streamHeaders;     // offsets of the strh data, per stream
    std::size_t movieList = 0;                  // offset of the movie list's "LIST" head
    std::size_t firstMovieChunk = 0;            // offset just past the "movi" type code
    std::vector<std::size_t> frameChunks;       // offsets of the frame chunks' heads
    std::optional<std::size_t> index;           // offset of the idx1 data
};

// The whole movie as bytes; layout (when given) receives the offsets.
Bytes buildAvi(const MovieRecipe& recipe, MovieLayout* layout = nullptr);

// The pieces of buildAvi(), to put other chunks between them:
// LIST 'hdrl' (and JUNK), then LIST 'movi' (and idx1).
void appendMovieHeaders(RiffWriter& riff, const MovieRecipe& recipe, MovieLayout* layout = nullptr);
void appendMovieData(RiffWriter& riff, const MovieRecipe& recipe, MovieLayout* layout = nullptr);

// The byte that buildAvi() puts at position i of audio chunk number chunk.
std::uint8_t audioByte(std::size_t chunk, std::size_t i);

}  // namespace reelpack::testing
