// Microsoft RLE: run-length coded 8-bit (RLE8) and 4-bit (RLE4) palettised
// pictures, painted as palette indexes.
//
// The picture is width * height indexes, top row first, though the coded
// lines run bottom line first.  Pixels a frame does not reach (passed over
// by a delta escape, or left when a line or the picture ends early) keep
// the values they had: inter frames code only what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/framedecoder.h"

namespace reelpack {

// Paints one RLE8 frame into picture.  Never reads outside data nor writes
// outside picture: a code cut off by the end of the data ends the frame
// unpainted, runs that reach past the end of a line are cut at its end (the
// data they hold are still consumed), and an end of line or delta escape
// that leaves the picture's last line ends the frame.  A width or height
// below 1, or a picture shorter than width * height, leave it untouched.
void decodeMsRle8(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                  std::size_t pictureLength, std::int32_t width, std::int32_t height);

// The same codes over 4-bit pixels: a run paints its byte's high and low
// nibble in turn, an absolute run holds two pixels a byte, high nibble first.
// Indexes written are 0-15.
void decodeMsRle4(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                  std::size_t pictureLength, std::int32_t width, std::int32_t height);

// The decoder of a Microsoft RLE stream (biCompression 1: 8 bits, 2: 4
// bits), palettised: the FLC keeps the movie's palette and pixel values.
std::unique_ptr<FrameDecoder> makeMsRleDecoder(const MovieForm& form);

}  // namespace reelpack
