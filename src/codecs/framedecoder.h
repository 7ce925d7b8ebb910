// The frame decoder interface: one decoder per form of video the movie list
// can hold (chosen in decoders.h).  The frame loop reads a frame chunk, asks
// the movie's decoder how much of it to read, and has the decoder turn the
// bytes into the 8-bit picture, through the colour stage where the frame
// holds colours rather than pixel values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "avi/avi.h"
#include "colour/colourstage.h"

namespace reelpack {

// What the stream's headers say of its pictures, as the run has checked them.
struct MovieForm {
    FourCC handler;            // upper case, as the header walk leaves it
    std::uint32_t compression = 0;  // biCompression: 0 uncompressed (BI_RGB), 1 RLE8, 2 RLE4
    std::int32_t width = 0;
    std::int32_t height = 0;   // magnitude
    bool topDown = false;      // a negative biHeight: rows stored top row first
    std::int32_t bitDepth = 0;
    std::size_t pixelCount = 0;
    std::uint32_t coloursUsed = 0;  // biClrUsed: entries of the colour table (0: all the depth allows)
    const std::vector<std::uint8_t>* colourTable = nullptr;  // after the format in "strf"
};

// Bytes of one stored row: rows of an uncompressed picture are padded to a
// multiple of 4 bytes.
inline std::size_t rowStride(std::int32_t width, std::int32_t bitDepth) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitDepth) + 31) / 32 * 4;
}

// The colour table of a palettised format as a palette: entries of B, G,
// R, reserved; unused entries black.  A table shorter than its entry count
// (coloursUsed, 0 meaning maxEntries) is a RunFailure.
Palette formatPalette(const MovieForm& form, std::size_t maxEntries);

// An uncompressed frame is the whole picture or nothing: a chunk of another
// size than the picture's pictureBytes is a RunFailure ("DIB frame 3 holds
// ... bytes, not the ... of a W x H picture", formName being "DIB").
std::uint32_t wholePictureBytes(const char* formName, const MovieForm& form, std::size_t pictureBytes,
                                std::uint32_t size, std::int32_t frameNumber);

// The colours a decoder produces, for the options that depend on them.
enum class ColourForm {
    Rgb24,     // 24- or 32-bit colours, through the colour stage
    Fixed332,  // pixel values painted straight on the fixed 3-3-2 palette
    Indexed    // the movie's own pixel values, on the movie's own palette
};

// How a decoder that hands a frame's bytes to the colour stage as they
// stand (uncompressed video) finds the picture's rows in them: row y (top
// row 0) starts stride * y bytes in when topDown, stride * (height - 1 - y)
// when not.
struct StoredRows {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;
    bool topDown = false;
};

class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    virtual ColourForm colourForm() const = 0;
    // The most bytes of one frame chunk the decoder can use; the frame
    // buffer is sized to it once.
    virtual std::size_t largestFrame() const = 0;
    // How many of a frame chunk's `size` bytes to read (the rest are passed
    // over), or a RunFailure when no frame of that size can be decoded.
    // A size of 0 is a dropped frame and never reaches decode().  A
    // compressed frame is read up to largestFrame() (what lies past it is
    // never used); uncompressed forms take wholePictureBytes.
    virtual std::uint32_t bytesToRead(std::uint32_t size, std::int32_t frameNumber) const;
    // A decoder that hands the colour stage its frames' bytes as rows: where
    // they lie (in the bytes bytesToRead keeps, when it keeps any).  The
    // frame feed may then read only the rows the stage looks at.
    virtual std::optional<StoredRows> storedRows() const { return std::nullopt; }
    // Turns one frame's bytes into picture (width * height pixel values, top
    // row first).  Pixels a frame does not code keep their values.
    virtual void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour,
                        std::uint8_t* picture, std::size_t pictureLength) = 0;
    // Why the last frame decode() was given could not be decoded (in whole
    // or in part), for a warning line naming the frame; "" when it could.
    // Decoders of forms whose every frame can be painted keep this one.
    virtual std::string takeWarning() { return {}; }

    // A decoder whose costly work depends on a frame's bytes alone may do
    // that work ahead, on a second thread, while the frame loop works on
    // the frame before.  decodeAhead() does it for the next frame's
    // bytes, touching nothing but buffers of its own that no other call
    // uses meanwhile; takeAhead(), on the caller's thread once that job has
    // ended, makes the result the decoder's, so that the next decode() of
    // the same bytes has only the colours to convert.
    virtual bool decodesAhead() const { return false; }
    virtual void decodeAhead(const std::uint8_t* /*data*/, std::size_t /*size*/) {}
    virtual void takeAhead(const std::uint8_t* /*data*/, std::size_t /*size*/) {}
};

}  // namespace reelpack
