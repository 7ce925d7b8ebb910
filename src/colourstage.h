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
};

// The fixed 3-3-2 palette.
std::unique_ptr<ColourStage> makeFixedPaletteStage();

// "-best": a palette of every frame's own colours, written with every frame.
std::unique_ptr<ColourStage> makeBestColourStage();

}  // namespace reelpack
