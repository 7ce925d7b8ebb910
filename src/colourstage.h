// Colour stages: how the colours a decoder hands over become the 8-bit
// picture and its palette.  The fixed 3-3-2 palette keeps the top bits of
// each channel; "-best" makes a palette of every frame's own colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "palette.h"

namespace reelpack {

// One frame of 24-bit colours as the movie stores them: pixels blue, green,
// red, bitDepth / 8 bytes apart, rows bottom row first unless topDown.
struct RgbFrame {
    const std::uint8_t* pixels = nullptr;
    std::size_t length = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitDepth = 24;
    bool topDown = false;
};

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
    // Whether the palette changed since the last call (a palettised movie's
    // palette-change chunk): the next frame written carries it.
    virtual bool takePaletteChange() { return false; }
    // Puts a palette back (the ring frame shows frame 0 with its palette).
    virtual void restorePalette(const Palette&) {}
};

// A palettised movie's own palette: its pixel values index it as they stand,
// and palette-change chunks change entries from the next frame on.
class MoviePaletteStage final : public ColourStage {
public:
    explicit MoviePaletteStage(const Palette& palette) : palette_(palette) {}
    // Pixel values come straight from the decoder: no colours to convert.
    void convertRgb(const RgbFrame&, std::uint8_t*, std::size_t) override {}
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }
    bool takePaletteChange() override;
    void restorePalette(const Palette& palette) override;
    // Entries first .. first + count - 1 take the given colours (first +
    // count <= 256, checked by the caller).
    void changeEntries(std::size_t first, const Myrgb* colours, std::size_t count);

private:
    Palette palette_;
    bool changed_ = false;
};

// The fixed 3-3-2 palette.
std::unique_ptr<ColourStage> makeFixedPaletteStage();

// "-best": a palette of every frame's own colours, written with every frame.
std::unique_ptr<ColourStage> makeBestColourStage();

}  // namespace reelpack
