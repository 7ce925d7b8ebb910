// Colour stages: how the colours a decoder hands over become the 8-bit
// picture and its palette.  The fixed 3-3-2 palette keeps the top bits of
// each channel; "-best" makes a palette of every frame's own colours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/palette.h"
#include "colour/shownpalette.h"

namespace reelpack {

// One frame of 24-bit colours as the movie stores them: pixels blue, green,
// red, bitDepth / 8 bytes apart, rows bottom row first unless topDown, each
// row stride bytes after the one before (0: rows back to back; a row of
// stored uncompressed video is padded to a multiple of 4 bytes).
struct RgbFrame {
    const std::uint8_t* pixels = nullptr;
    std::size_t length = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitDepth = 24;
    bool topDown = false;
    std::size_t stride = 0;
};

// The bytes of one row's pixels.
inline std::size_t rowPixelBytesOf(const RgbFrame& frame) {
    return static_cast<std::size_t>(std::max(frame.width, 0)) *
           static_cast<std::size_t>(std::max(frame.bitDepth, 0) / 8);
}

// The bytes from one stored row of the frame to the next.
inline std::size_t rowStrideOf(const RgbFrame& frame) {
    return frame.stride != 0 ? frame.stride : rowPixelBytesOf(frame);
}

// Whether every stored row's pixels lie inside the frame's bytes (the last
// row needs its pixels only, not its padding).
inline bool rowsFit(const RgbFrame& frame) {
    if (frame.height <= 0) return false;
    const std::size_t stride = rowStrideOf(frame), pixelBytes = rowPixelBytesOf(frame);
    const std::size_t height = static_cast<std::size_t>(frame.height);
    if (stride == 0 || stride < pixelBytes || frame.length < pixelBytes) return false;
    return (frame.length - pixelBytes) / stride >= height - 1;
}

// The frame with its rows back to back: the frame itself, or its rows
// copied into buffer when they are padded (for the stages that walk a frame
// as one run of pixels).
RgbFrame packedRows(const RgbFrame& frame, std::vector<std::uint8_t>& buffer);

class ColourStage {
public:
    virtual ~ColourStage() = default;
    // Writes the frame's pixel values into picture (width * height bytes,
    // top row first); may change the palette.
    virtual void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) = 0;
    // The palette the picture's values index.
    virtual const Palette& palette() const = 0;
    // Whether every frame carries the palette (it may change each frame).
    virtual bool paletteWithEveryFrame() const = 0;
    // Whether the picture's values are simply the 3-3-2 values of each
    // pixel's colour (the fixed palette, no dithering): a decoder may then
    // paint those values itself and skip convertRgb.
    virtual bool isFixed332() const { return false; }
    // 15-bit colours (Video 1, 16-bit video).  A stage either maps each
    // colour to its pixel value through a table of 32,768 entries
    // (colourMap15; nullptr means the fixed 3-3-2 value, which the decoders
    // work out themselves), or needs the colours of the whole picture
    // (needsColours15: dithering, gathering colours) and gets them through
    // convert15 as width * height words, top row first.
    virtual const std::uint8_t* colourMap15() { return nullptr; }
    virtual bool needsColours15() const { return false; }
    virtual void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height,
                           std::uint8_t* picture, std::size_t pictureLength);
    // Whether the palette changed since the last call (a palettised movie's
    // palette-change chunk): the next frame written carries it.
    virtual bool takePaletteChange() { return false; }
    // Puts a palette back (the ring frame shows frame 0 with its palette).
    virtual void restorePalette(const Palette&) {}
    // The next frame is not the one after the last frame handed over (the
    // ring frame shows frame 0 again, after an output that dropped the
    // movie's last frames): a stage that follows the frames' order converts
    // it as a frame of its own.
    virtual void startAgain() {}
    // Whether the stage keeps an 8-bit movie's own palette, which its
    // palette-change chunks change through changeEntries: entries first ..
    // first + count - 1 take the given colours (first + count <= 256,
    // checked by the caller).
    virtual bool keepsMoviePalette() const { return false; }
    virtual void changeEntries(std::size_t, const Myrgb*, std::size_t) {}
    // The picture as it is written: the decoded picture itself, or, for a
    // stage that maps a decoder's pixel values into other entries, the
    // picture through its map (valid until the next call).  The decoded
    // picture stays as the decoder left it, for the frames that build on it.
    virtual const std::uint8_t* shownPicture(const std::uint8_t* picture, std::size_t) { return picture; }
    // Whether the last shownPicture went through another map than the one
    // before (a decoded picture that did not change may then be shown
    // otherwise, and is coded again).
    virtual bool shownMapChanged() const { return false; }
    // The rows of the next RGB frame (width x height) that convertRgb will
    // look at, when the stage knows them beforehand: row y is bit y % 64 of
    // word y / 64 (valid until the next call).  nullptr: any row.  A caller
    // may then read the frame's other rows or not; the frame must go into
    // the picture the frame before went into.
    virtual const std::vector<std::uint64_t>* rowsNeeded(std::size_t /*width*/, std::size_t /*height*/) {
        return nullptr;
    }
};

// A palettised movie's own palette: its pixel values index it as they stand,
// and palette-change chunks change entries from the next frame on.
class OwnPaletteStage final : public ColourStage {
public:
    explicit OwnPaletteStage(const Palette& palette) : palette_(palette) {}
    // Pixel values come straight from the decoder: no colours to convert.
    void convertRgb(const RgbFrame&, std::uint8_t*, std::size_t) override {}
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }
    bool takePaletteChange() override;
    void restorePalette(const Palette& palette) override;
    bool keepsMoviePalette() const override { return true; }
    void changeEntries(std::size_t first, const Myrgb* colours, std::size_t count) override;

private:
    Palette palette_;
    bool changed_ = false;
};

// The fixed 3-3-2 palette; with dither, ordered dithering between its levels
// (as the output's palette depth shows them).  Without dither each pixel's
// value is the top bits of its colour, at every depth.
std::unique_ptr<ColourStage> makeFixedPaletteStage(bool dither = false, PaletteDepth depth = PaletteDepth::Full8);

// "-best": a palette of every frame's own colours, written with every frame;
// with dither, ordered dithering between its entries.  Its entries are
// colours the output's palette depth shows, and its pixels are searched
// against them.
std::unique_ptr<ColourStage> makeBestColourStage(bool dither = false, PaletteDepth depth = PaletteDepth::Full8);

// Which pieces of the rows (kPiecePixels each, the last of a row shorter)
// changed from one RGB frame to the next, as the first pass of "-global"
// found them, frame after frame: the second pass, which is handed the same
// frames, need not compare them again.  Kept for the first frames only,
// as many as kLimitBytes hold.
class PieceChanges {
public:
    static constexpr std::size_t kPiecePixels = 32;
    static constexpr std::size_t kLimitBytes = std::size_t{1} << 19;

    // Starts a frame of piecesPerFrame pieces, none changed yet; false (and
    // nothing kept of this or any later frame) when it would pass the limit
    // or its pieces are not those of the frames before.
    bool startFrame(std::size_t piecesPerFrame);
    void markChanged(std::size_t piece) {
        const std::size_t bit = (frames_ - 1) * piecesPerFrame_ + piece;
        bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::size_t frames() const { return frames_; }
    // Whether every frame started was kept (the limit was never reached).
    bool complete() const { return !full_; }
    std::size_t piecesPerFrame() const { return piecesPerFrame_; }
    bool changed(std::size_t frame, std::size_t piece) const { return marked(frame * piecesPerFrame_ + piece); }
    // How many of the frame's pieces changed.
    std::size_t changedCount(std::size_t frame) const;
    // Which of count pieces (at most 64) from firstPiece on changed: bit i
    // for piece firstPiece + i.
    std::uint64_t changedBits(std::size_t frame, std::size_t firstPiece, std::size_t count) const {
        const std::size_t bit = frame * piecesPerFrame_ + firstPiece, word = bit / 64, shift = bit % 64;
        std::uint64_t bits = bits_[word] >> shift;
        // The rest from the next word, when the pieces reach into it.
        if (shift != 0 && shift + count > 64) bits |= bits_[word + 1] << (64 - shift);
        return count == 64 ? bits : bits & ((std::uint64_t{1} << count) - 1);
    }

private:
    bool marked(std::size_t bit) const { return (bits_[bit / 64] >> (bit % 64)) & 1u; }

    std::size_t piecesPerFrame_ = 0;
    std::size_t frames_ = 0;
    bool full_ = false;
    std::vector<std::uint64_t> bits_;
};

// "-global": one palette for the whole movie, written with frame 0; every
// colour becomes its nearest entry, or with dither a dithered one.  The
// search is against the palette as given: for an output of 6-bit palettes,
// one whose entries are shown colours (shownPalette, or buildMoviePalette
// with that depth).  With
// changes, the first frames convert only the pieces it marks.
// usedCells, when given, tells which cells of the colour cube the movie's
// colours lie in (as ColourHistogram::usedCells gives them): without dither,
// their nearest entries are then found before the first frame, and a
// frame's rows are converted by two threads (a marked frame's when at
// least half its pieces changed).
std::unique_ptr<ColourStage> makeGlobalPaletteStage(const Palette& palette, bool dither,
                                                    PieceChanges changes = PieceChanges{},
                                                    const std::vector<std::uint64_t>& usedCells = {});

class ColourHistogram;

// The first pass of "-global": adds every colour of every frame to a
// histogram and writes no pixel values.  Colours that stay over several
// frames are held back and added at once, weighted: the histogram is
// complete once finish() has added what is still held.  takeChanges()
// hands over which pieces changed in each frame.
class ColourGatherer : public ColourStage {
public:
    virtual void finish() = 0;
    virtual PieceChanges takeChanges() = 0;
};

std::unique_ptr<ColourGatherer> makeColourGatherer(ColourHistogram& histogram);

// Walks the rows of an RGB frame top row first as rows of three bytes
// (blue, green, red) each: row(bgr, y).  A 32-bit frame's rows are repacked
// into scratch (width * 3 bytes).  False, and nothing walked, when the frame
// holds fewer bytes than its pixels need.
template <typename Row>
bool forEachRgbRow(const RgbFrame& frame, std::vector<std::uint8_t>& scratch, Row row);
// The same for rows firstRow .. endRow - 1 only (top row 0).
template <typename Row>
bool forEachRgbRowIn(const RgbFrame& frame, std::vector<std::uint8_t>& scratch, std::size_t firstRow,
                     std::size_t endRow, Row row);

// Walks X1R5G5B5 colours (top row first) as rows of three bytes (blue,
// green, red), each component widened by expandComponent5.
template <typename Row>
void forEachColour15Row(const std::uint16_t* colours, std::int32_t width, std::int32_t height,
                        std::vector<std::uint8_t>& scratch, Row row);

// ---- row walks, shared by the stages that work on colours ----

template <typename Row>
bool forEachRgbRow(const RgbFrame& frame, std::vector<std::uint8_t>& scratch, Row row) {
    return forEachRgbRowIn(frame, scratch, 0, static_cast<std::size_t>(std::max(frame.height, 0)), row);
}

template <typename Row>
bool forEachRgbRowIn(const RgbFrame& frame, std::vector<std::uint8_t>& scratch, std::size_t firstRow,
                     std::size_t endRow, Row row) {
    if (frame.width <= 0 || frame.height <= 0 || (frame.bitDepth != 24 && frame.bitDepth != 32)) return false;
    const std::size_t width = static_cast<std::size_t>(frame.width);
    const std::size_t height = static_cast<std::size_t>(frame.height);
    const std::size_t step = static_cast<std::size_t>(frame.bitDepth / 8);
    const std::size_t stride = rowStrideOf(frame);
    if (!rowsFit(frame)) return false;
    scratch.resize(width * 3);
    for (std::size_t y = firstRow; y < std::min(endRow, height); ++y) {
        const std::size_t storedRow = frame.topDown ? y : height - 1 - y;
        const std::uint8_t* source = frame.pixels + storedRow * stride;
        if (step == 4) {
            for (std::size_t x = 0; x < width; ++x) {
                scratch[3 * x] = source[4 * x];
                scratch[3 * x + 1] = source[4 * x + 1];
                scratch[3 * x + 2] = source[4 * x + 2];
            }
            source = scratch.data();
        }
        row(source, y);
    }
    return true;
}

template <typename Row>
void forEachColour15Row(const std::uint16_t* colours, std::int32_t width, std::int32_t height,
                        std::vector<std::uint8_t>& scratch, Row row) {
    if (width <= 0 || height <= 0) return;
    const std::size_t rowWidth = static_cast<std::size_t>(width);
    scratch.resize(rowWidth * 3);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::uint16_t* source = colours + y * rowWidth;
        for (std::size_t x = 0; x < rowWidth; ++x) {
            scratch[3 * x] = expandComponent5(source[x] & 31u);
            scratch[3 * x + 1] = expandComponent5((source[x] >> 5) & 31u);
            scratch[3 * x + 2] = expandComponent5((source[x] >> 10) & 31u);
        }
        row(scratch.data(), y);
    }
}

}  // namespace reelpack
