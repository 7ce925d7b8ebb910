#include "colourstage.h"

#include "bestcolour.h"

namespace reelpack {

namespace {

class FixedPaletteStage final : public ColourStage {
public:
    FixedPaletteStage() { makePalette332(palette_); }
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        convertDib24(frame.pixels, frame.length, picture, pictureLength, frame.width, frame.height,
                     frame.bitDepth, frame.topDown);
    }
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }

private:
    Palette palette_{};
};

class BestColourStage final : public ColourStage {
public:
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        buildBestPalette(best_, frame.pixels, frame.length, frame.width, frame.height, frame.bitDepth);
        convertDib24Nearest(best_, frame.pixels, frame.length, picture, pictureLength, frame.width,
                            frame.height, frame.bitDepth, frame.topDown);
    }
    const Palette& palette() const override { return best_.palette; }
    bool paletteWithEveryFrame() const override { return true; }

private:
    BestColour best_;
};

}  // namespace

std::unique_ptr<ColourStage> makeFixedPaletteStage() { return std::make_unique<FixedPaletteStage>(); }

std::unique_ptr<ColourStage> makeBestColourStage() { return std::make_unique<BestColourStage>(); }

bool MoviePaletteStage::takePaletteChange() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

void MoviePaletteStage::restorePalette(const Palette& palette) {
    if (palette == palette_) return;
    palette_ = palette;
    changed_ = true;
}

void MoviePaletteStage::changeEntries(std::size_t first, const Myrgb* colours, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (palette_[first + i] != colours[i]) changed_ = true;
        palette_[first + i] = colours[i];
    }
}

}  // namespace reelpack
