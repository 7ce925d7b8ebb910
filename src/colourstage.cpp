#include "colourstage.h"

#include <algorithm>

#include "bestcolour.h"
#include "dither.h"
#include "moviepalette.h"
#include "nearestentry.h"

namespace reelpack {

// A stage that needs no colours of 15-bit sources is never handed them.
void ColourStage::convert15(const std::uint16_t*, std::int32_t, std::int32_t, std::uint8_t*, std::size_t) {}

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
    bool isFixed332() const override { return true; }

private:
    Palette palette_{};
};

// Ordered dithering between the levels of the 3-3-2 palette.
class DitheredFixedPaletteStage final : public ColourStage {
public:
    DitheredFixedPaletteStage() { makePalette332(palette_); }
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            ditherRow332(bgr, picture + y * static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.width), 0, y);
        });
    }
    bool needsColours15() const override { return true; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t* picture,
                   std::size_t) override {
        forEachColour15Row(colours, width, height, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            ditherRow332(bgr, picture + y * static_cast<std::size_t>(width), static_cast<std::size_t>(width), 0, y);
        });
    }
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }

private:
    Palette palette_{};
    std::vector<std::uint8_t> scratch_;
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

// "-best -dither": every frame's own palette, the frame dithered onto it.
class DitheredBestColourStage final : public ColourStage {
public:
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        buildBestPalette(best_, frame.pixels, frame.length, frame.width, frame.height, frame.bitDepth);
        nearest_.setPalette(best_.palette);
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            ditherRow(nearest_, bgr, picture + y * static_cast<std::size_t>(frame.width),
                      static_cast<std::size_t>(frame.width), 0, y);
        });
    }
    const Palette& palette() const override { return best_.palette; }
    bool paletteWithEveryFrame() const override { return true; }

private:
    BestColour best_;
    NearestEntry nearest_;
    std::vector<std::uint8_t> scratch_;
};

// "-global": the movie's palette; nearest entries, or dithered ones.
class MovieWidePaletteStage final : public ColourStage {
public:
    MovieWidePaletteStage(const Palette& palette, bool dither) : nearest_(palette), dither_(dither) {}

    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            convertRow(bgr, picture + y * static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.width), y);
        });
    }
    const std::uint8_t* colourMap15() override { return dither_ ? nullptr : nearest_.rgb555Entries().data(); }
    bool needsColours15() const override { return dither_; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t* picture,
                   std::size_t) override {
        forEachColour15Row(colours, width, height, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            convertRow(bgr, picture + y * static_cast<std::size_t>(width), static_cast<std::size_t>(width), y);
        });
    }
    const Palette& palette() const override { return nearest_.palette(); }
    bool paletteWithEveryFrame() const override { return false; }

private:
    void convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, std::size_t y) {
        if (dither_) ditherRow(nearest_, bgr, indexes, count, 0, y);
        else nearest_.convertRow(bgr, indexes, count);
    }

    NearestEntry nearest_;
    bool dither_;
    std::vector<std::uint8_t> scratch_;
};

class ColourGatherer final : public ColourStage {
public:
    explicit ColourGatherer(ColourHistogram& histogram) : histogram_(histogram) {}
    void convertRgb(const RgbFrame& frame, std::uint8_t*, std::size_t) override {
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t) {
            histogram_.add(bgr, static_cast<std::size_t>(frame.width));
        });
    }
    bool needsColours15() const override { return true; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t*,
                   std::size_t) override {
        histogram_.addRgb555(colours, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }

private:
    ColourHistogram& histogram_;
    Palette palette_{};
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<ColourStage> makeColourGatherer(ColourHistogram& histogram) {
    return std::make_unique<ColourGatherer>(histogram);
}

std::unique_ptr<ColourStage> makeFixedPaletteStage(bool dither) {
    if (dither) return std::make_unique<DitheredFixedPaletteStage>();
    return std::make_unique<FixedPaletteStage>();
}

std::unique_ptr<ColourStage> makeBestColourStage(bool dither) {
    if (dither) return std::make_unique<DitheredBestColourStage>();
    return std::make_unique<BestColourStage>();
}

std::unique_ptr<ColourStage> makeMoviePaletteStage(const Palette& palette, bool dither) {
    return std::make_unique<MovieWidePaletteStage>(palette, dither);
}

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
