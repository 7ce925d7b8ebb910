// Motion JPEG ("MJPG", "AVI1") decoder: every frame chunk is one JPEG
// picture, or two (the two fields of an interlaced frame), decoded by
// libjpeg-turbo into a 24-bit picture that goes through the colour stage
// like uncompressed video.
//
// The picture is width * height pixels, top row first, three bytes blue,
// green, red each: the layout of a top-down 24-bit frame.  It starts black
// and keeps its pixels from frame to frame, so that a frame that cannot be
// decoded shows what it painted over the picture before.
#pragma once

#include <memory>
#include <string>

#include "codecs/framedecoder.h"

namespace reelpack {

// The version of libjpeg-turbo the program is built with ("2.1.5").
std::string jpegLibraryVersion();

// The decoder of a Motion JPEG stream (24 bits a pixel), or a RunFailure
// naming the bit depth.
std::unique_ptr<FrameDecoder> makeMjpegDecoder(const MovieForm& form);

}  // namespace reelpack
