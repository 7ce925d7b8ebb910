// Microsoft Video 1 painted straight into the 8-bit picture: the 16-bit form
// reduced to 3-3-2 as it is painted, the 8-bit form as the palette indexes
// it codes.
//
// The picture is cut into 4 x 4 blocks, laid left to right from the bottom
// block row up.  Each code in the frame's data skips blocks, or paints one
// block in one, two or eight colours (RGB555 words, low byte first, or
// palette indexes of one byte).  Skipped blocks keep the pixels the picture
// already holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/framedecoder.h"

namespace reelpack {

// Paints one frame's codes into picture (width * height bytes, top row
// first).  Never reads outside data nor writes outside picture: empty data
// change nothing, a code cut off by the end of the data ends the frame
// unpainted, and with a height that is not a multiple of 4 the rows of the
// top block row that fall above row 0 are clipped.  A block row holds
// width / 4 blocks: the columns right of them (a width that is no multiple
// of 4) are never painted, as ffmpeg reads such a movie.  A width below 4, a
// height below 1 or a picture shorter than width * height leave the picture
// untouched.
//
// Colours become pixel values by their 3-3-2 value, or, with colourMap, by
// colourMap[colour & 0x7FFF] (a table of 32,768 entries: a movie-wide
// palette's nearest entries, or the bytes of the colour itself).
void decodeMsvc(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                std::size_t pictureLength, std::int32_t width, std::int32_t height,
                const std::uint8_t* colourMap = nullptr);

// Paints one frame of the 8-bit form, under the same bounds as decodeMsvc.
// Its codes differ in their colours only: a solid block's colour is the
// index a of its two code bytes a, b (b 0x80-0x83 or 0x88-0x8F), a
// two-colour block (b below 0x80) has two index bytes, and an eight-colour
// block (b 0x90 and above) eight.
void decodeMsvc8(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                 std::size_t pictureLength, std::int32_t width, std::int32_t height);

// The painting steps of the decoder.  Each writes rows of four pixels at
// offset in picture, with width as the row stride; the caller guarantees
// that every pixel written lies inside the picture.

// Writes index into the 4 x 4 block whose top-left pixel is at offset.
void fillBlock(std::uint8_t* picture, std::size_t offset, std::uint8_t index, std::size_t width);

// Paints two rows from one flag byte: bits 0-3, left to right, the four
// pixels from offset on; bits 4-7 the four pixels of the row above.  A set
// bit paints setColour, a clear bit clearColour (both RGB555 words).
void paintTwoColourHalf(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                        std::uint16_t clearColour, std::uint16_t setColour, std::size_t width);

// Like paintTwoColourHalf, but the two left pixels of each row take the
// left pair of colours and the two right pixels the right pair.
void paintEightColourHalf(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                          std::uint16_t clearLeft, std::uint16_t clearRight, std::uint16_t setLeft,
                          std::uint16_t setRight, std::size_t width);

// The decoder of a 16-bit Video 1 stream, or a RunFailure when the stream
// is not 16-bit or is stored top row first.
std::unique_ptr<FrameDecoder> makeMsvcDecoder(const MovieForm& form);

}  // namespace reelpack
