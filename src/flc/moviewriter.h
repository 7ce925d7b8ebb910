// The output forms behind one seam: the frame loop hands every picture to
// a MovieWriter, which codes it and writes its frame in its own form (FLC,
// flcwriter.h; FLI, fliwriter.h), and finishes the file's header at the end.
#pragma once

#include <cstdint>

#include "base/console.h"
#include "colour/palette.h"
#include "io/filelayer.h"

namespace reelpack {

// One frame as the loop hands it over.
struct FrameToWrite {
    std::int32_t frameNumber = 0;
    const std::uint8_t* picture = nullptr;  // width * height pixel values, top row first
    // The picture is the one before (a dropped or repeated frame): nothing
    // need be compared or coded where its body is known.
    bool pictureUnchanged = false;
    const Palette* palette = nullptr;  // the palette the values index
    // The palette may differ from the last frame's (it changed, or the
    // stage gives every frame a palette of its own).
    bool paletteNew = false;
};

class MovieWriter {
public:
    virtual ~MovieWriter() = default;
    // Writes the file header (finished by finish()).
    virtual void writeHeader(OutputStream& out) = 0;
    // Codes and writes one frame; with listing, lists its coding method and
    // body size on a line.
    virtual void writeFrame(OutputStream& out, const FrameToWrite& frame, Console* listing) = 0;
    // After the ring frame: the header's last values.  frames is the
    // movie's frame count (the ring frame not counted); countWasKnown is
    // false when it was counted as the frames came.
    virtual void finish(OutputStream& out, std::uint16_t frames, bool countWasKnown) = 0;
};

}  // namespace reelpack
