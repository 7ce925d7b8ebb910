#include "colourstage.h"

#include <algorithm>
#include <cstring>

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

    // Most of a movie's picture is the picture before.  The colours of the
    // last frame are kept, and a piece whose colours have not changed keeps
    // the pixel values the picture already holds from that frame: the same
    // colours at the same place give the same values (dithering included,
    // which sees a whole row, so there the piece is the row).
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        const std::size_t width = static_cast<std::size_t>(frame.width);
        const std::size_t rowBytes = width * 3;
        const bool comparable = picture == lastPicture_ && previous_.size() == rowBytes * static_cast<std::size_t>(frame.height);
        if (!comparable) previous_.assign(rowBytes * static_cast<std::size_t>(frame.height), 0);
        lastPicture_ = picture;
        const std::size_t piece = dither_ ? width : kPiecePixels;
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            std::uint8_t* kept = previous_.data() + y * rowBytes;
            for (std::size_t x = 0; x < width; x += piece) {
                const std::size_t count = std::min(piece, width - x);
                if (comparable && std::memcmp(kept + 3 * x, bgr + 3 * x, 3 * count) == 0) continue;
                std::memcpy(kept + 3 * x, bgr + 3 * x, 3 * count);
                convertRow(bgr + 3 * x, picture + y * width + x, count, y);
            }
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

    static constexpr std::size_t kPiecePixels = 32;
    NearestEntry nearest_;
    bool dither_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> previous_;          // the last frame's colours, rows of blue, green, red
    const std::uint8_t* lastPicture_ = nullptr;   // the picture they were converted into
};

// Most of a movie's picture is the picture before, and walking it again
// would count the same colours again.  So each piece of a row (kPiecePixels)
// keeps its colours and the number of frames in a row that have shown them;
// a piece whose colours are those of the frame before only counts one frame
// more, and its colours are added to the histogram, weighted by that count,
// when they change or at finish().  The histogram ends up the same as if
// every frame had been added whole.
class MovieColourGatherer final : public ColourGatherer {
public:
    explicit MovieColourGatherer(ColourHistogram& histogram) : histogram_(histogram) {}

    void convertRgb(const RgbFrame& frame, std::uint8_t*, std::size_t) override {
        if (frame.width <= 0 || frame.height <= 0) return;
        const std::size_t width = static_cast<std::size_t>(frame.width);
        const std::size_t rowBytes = width * 3;
        const std::size_t piecesPerRow = (width + kPiecePixels - 1) / kPiecePixels;
        if (kept_.size() != rowBytes * static_cast<std::size_t>(frame.height) || keptWidth_ != width) {
            finish();
            kept_.assign(rowBytes * static_cast<std::size_t>(frame.height), 0);
            framesShown_.assign(piecesPerRow * static_cast<std::size_t>(frame.height), 0);
            keptWidth_ = width;
        }
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            std::uint8_t* kept = kept_.data() + y * rowBytes;
            std::uint32_t* shown = framesShown_.data() + y * piecesPerRow;
            for (std::size_t x = 0, piece = 0; x < width; x += kPiecePixels, ++piece) {
                const std::size_t count = std::min(kPiecePixels, width - x);
                if (shown[piece] > 0 && std::memcmp(kept + 3 * x, bgr + 3 * x, 3 * count) == 0) {
                    ++shown[piece];
                    continue;
                }
                if (shown[piece] > 0) histogram_.add(kept + 3 * x, count, shown[piece]);
                std::memcpy(kept + 3 * x, bgr + 3 * x, 3 * count);
                shown[piece] = 1;
            }
        });
    }
    bool needsColours15() const override { return true; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t*,
                   std::size_t) override {
        histogram_.addRgb555(colours, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }

    void finish() override {
        const std::size_t rowBytes = keptWidth_ * 3;
        const std::size_t piecesPerRow = (keptWidth_ + kPiecePixels - 1) / kPiecePixels;
        for (std::size_t i = 0; i < framesShown_.size(); ++i) {
            if (framesShown_[i] == 0) continue;
            const std::size_t y = i / piecesPerRow, x = i % piecesPerRow * kPiecePixels;
            histogram_.add(kept_.data() + y * rowBytes + 3 * x, std::min(kPiecePixels, keptWidth_ - x), framesShown_[i]);
            framesShown_[i] = 0;
        }
    }

private:
    static constexpr std::size_t kPiecePixels = 32;
    ColourHistogram& histogram_;
    Palette palette_{};
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> kept_;          // the pieces' colours, rows of blue, green, red
    std::vector<std::uint32_t> framesShown_;  // per piece: frames in a row that showed them, not yet added
    std::size_t keptWidth_ = 0;
};

}  // namespace

std::unique_ptr<ColourGatherer> makeColourGatherer(ColourHistogram& histogram) {
    return std::make_unique<MovieColourGatherer>(histogram);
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
