// The held palette's stages: colours onto the held palette's usable
// entries (nearest or dithered, transparent pixels onto their entry), and
// an 8-bit movie's pixel values mapped into it.
#include "colour/heldpalettestage.h"

#include <algorithm>
#include <array>
#include <vector>

#include "colour/bandedrows.h"
#include "colour/dither.h"
#include "colour/keptcolours.h"
#include "colour/mixsearch.h"

namespace reelpack {

namespace {

// The colours a stage searches: the palette as it is shown.  (A form that
// shows 6 bits a component would widen them here, so that the nearest
// entry is the nearest of what a player shows.)
const Palette& shownColours(const HeldPalette& held) { return held.colours; }

class HeldPaletteStage final : public ColourStage {
public:
    // With dither, rows are converted by two threads, each with a search of
    // its own (the searches keep what they find as they go; the same palette
    // gives the same entries whichever finds them), which share their
    // neighbour tables and split the mix cache between them.  The nearest
    // entries alone, looked up in the mix cache, take too little time for
    // the hand-over to a second thread to pay.
    HeldPaletteStage(const HeldPalette& held, bool dither) : held_(held), dither_(dither), rows_(dither) {
        const int slotBits = rows_.twoThreads() ? MixSearch::kSharedMixSlotBits : MixSearch::kMixSlotBits;
        searches_.push_back(std::make_unique<MixSearch>(shownColours(held), held.usable, slotBits));
        if (rows_.twoThreads()) {
            searches_.push_back(std::make_unique<MixSearch>(shownColours(held), held.usable, slotBits));
            searches_[0]->shareNeighbours(*searches_[1]);
        }
    }

    // A pixel's value depends only on its colour (and alpha), its place and
    // (with dither) its two neighbours in the row: the pieces whose pixels
    // are those of the frame before keep the values the picture holds.
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        if (frame.width <= 0 || frame.height <= 0 || !rowsFit(frame)) return;
        const std::size_t width = static_cast<std::size_t>(frame.width);
        const std::size_t height = static_cast<std::size_t>(frame.height);
        if (pictureLength / width < height) return;
        const bool samePicture = picture == lastPicture_;
        lastPicture_ = picture;
        if (frame.bitDepth == 32 && held_.transparentIndex >= 0) {
            convertWithAlpha(frame, picture, samePicture);
            return;
        }
        kept_.startFrame(samePicture, 3 * width * height);
        rows_.forEachRowBy(frame, [&](const std::uint8_t* bgr, std::size_t y, std::size_t worker) {
            kept_.forEachChangedRun(bgr, y, width, kPiecePixels, [&](std::size_t start, std::size_t end) {
                convertRun(worker, bgr, picture + y * width, width, start, end, y);
            });
        });
    }

    const std::uint8_t* colourMap15() override {
        if (dither_) return nullptr;
        if (!map15Made_) {
            for (std::size_t word = 0; word < map15_.size(); ++word) {
                const std::uint32_t colour = expandRgb555(static_cast<std::uint16_t>(word));
                map15_[word] = isKeyed(held_, colour) ? static_cast<std::uint8_t>(held_.transparentIndex)
                                                      : searches_[0]->entryOf(colour);
            }
            map15Made_ = true;
        }
        return map15_.data();
    }
    bool needsColours15() const override { return dither_; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t* picture,
                   std::size_t) override {
        const std::size_t rowWidth = static_cast<std::size_t>(width);
        forEachColour15Row(colours, width, height, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            convertRun(0, bgr, picture + y * rowWidth, rowWidth, 0, rowWidth, y);
        });
    }
    const Palette& palette() const override { return held_.colours; }
    bool paletteWithEveryFrame() const override { return false; }

private:
    // Pixels start .. end - 1 of row y (width pixels of blue, green, red at
    // bgr, their values in indexes), by the search of thread worker, onto the usable entries, those of the key
    // colour onto the transparent entry.  A dithered pixel depends on its
    // neighbours too: the pixels beside the run are dithered again, each
    // seeing both its neighbours, as a walk of the whole row would.
    void convertRun(std::size_t worker, const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t width,
                    std::size_t start, std::size_t end, std::size_t y) {
        MixSearch& search = *searches_[worker];
        if (!dither_) {
            // The nearest entries through the mix cache: most colours of a
            // frame were met before, and one word of the cache holds the
            // answer that a cell of several candidates would measure again.
            std::uint32_t previous = 0xFFFFFFFFu;
            std::uint8_t entry = 0;
            for (std::size_t x = start; x < end; ++x) {
                const std::uint32_t colour = bgrColour(bgr + 3 * x, x + 1 < width);
                if (colour != previous) {
                    previous = colour;
                    entry = search.nearOf(colour);
                }
                indexes[x] = entry;
            }
        } else {
            const DitheredSpan written = ditherRowSpan(search, bgr, indexes, width, start, end, y, ditheredRows_[worker]);
            start = written.first;
            end = written.last;
        }
        if (held_.transparentIndex < 0 || !held_.keyGiven) return;
        for (std::size_t x = start; x < end; ++x) {
            if (bgrColour(bgr + 3 * x) == held_.keyColour) indexes[x] = static_cast<std::uint8_t>(held_.transparentIndex);
        }
    }

    // A 32-bit frame whose alpha counts: the kept pixels are the stored
    // four bytes, so that a pixel whose alpha alone changed is converted
    // again; then every pixel of alpha below kOpaqueAlpha takes the
    // transparent entry.  (One thread: the pixels are repacked first.)
    void convertWithAlpha(const RgbFrame& frame, std::uint8_t* picture, bool samePicture) {
        const std::size_t width = static_cast<std::size_t>(frame.width);
        const std::size_t height = static_cast<std::size_t>(frame.height);
        const std::size_t stride = rowStrideOf(frame);
        const auto transparent = static_cast<std::uint8_t>(held_.transparentIndex);
        kept_.startFrame(samePicture, 4 * width * height);
        scratch_.resize(3 * width);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* stored = frame.pixels + (frame.topDown ? y : height - 1 - y) * stride;
            kept_.forEachChangedRun(stored, y, width, kPiecePixels, [&](std::size_t start, std::size_t end) {
                // The run and the two pixels each side of it, which dithering sees.
                const std::size_t from = start >= 2 ? start - 2 : 0, to = std::min(end + 2, width);
                for (std::size_t x = from; x < to; ++x) {
                    std::copy(stored + 4 * x, stored + 4 * x + 3, scratch_.begin() + static_cast<std::ptrdiff_t>(3 * x));
                }
                std::uint8_t* indexes = picture + y * width;
                convertRun(0, scratch_.data(), indexes, width, start, end, y);
                const std::size_t first = dither_ && start > 0 ? start - 1 : start;
                const std::size_t last = dither_ ? std::min(end + 1, width) : end;
                for (std::size_t x = first; x < last; ++x) {
                    if (stored[4 * x + 3] < kOpaqueAlpha) indexes[x] = transparent;
                }
            }, 4);
        }
    }

    static constexpr std::size_t kPiecePixels = PieceChanges::kPiecePixels;
    HeldPalette held_;
    bool dither_;
    // Per thread: the nearest usable entries, and with dither their mixes.
    std::vector<std::unique_ptr<MixSearch>> searches_;
    std::vector<std::uint8_t> scratch_;
    std::array<std::vector<std::uint8_t>, 2> ditheredRows_;  // per thread: a run dithered with its neighbours
    KeptColours kept_;
    const std::uint8_t* lastPicture_ = nullptr;  // the picture the last frame went into
    std::array<std::uint8_t, NearestEntry::kRgb555Count> map15_{};
    bool map15Made_ = false;
    BandedRows rows_;  // last: its side thread ends its job before the rest goes
};

class HeldIndexedStage final : public ColourStage {
public:
    HeldIndexedStage(const HeldPalette& held, const Palette& moviePalette, bool followMovie)
        : held_(held), movie_(moviePalette), followMovie_(followMovie) {
        if (followMovie_) held_.colours = followedPalette();
        nearest_.setPalette(shownColours(held_), held_.usable);
        remakeMap();
    }

    // Pixel values come straight from the decoder: no colours to convert.
    void convertRgb(const RgbFrame&, std::uint8_t*, std::size_t) override {}
    const Palette& palette() const override { return held_.colours; }
    bool paletteWithEveryFrame() const override { return false; }
    bool keepsMoviePalette() const override { return true; }

    void changeEntries(std::size_t first, const Myrgb* colours, std::size_t count) override {
        for (std::size_t i = 0; i < count && first + i < movie_.size(); ++i) {
            if (movie_[first + i] != colours[i]) mapStale_ = true;
            movie_[first + i] = colours[i];
        }
    }

    // The ring frame shows frame 0 again: the movie's palette goes back to
    // frame 0's (the palette written, the held one, is not the movie's).
    void restorePalette(const Palette&) override {
        if (!firstKept_ || movie_ == firstMovie_) return;
        movie_ = firstMovie_;
        mapStale_ = true;
    }

    bool takePaletteChange() override {
        const bool changed = paletteChanged_;
        paletteChanged_ = false;
        return changed;
    }

    const std::uint8_t* shownPicture(const std::uint8_t* picture, std::size_t length) override {
        if (!firstKept_) {
            firstMovie_ = movie_;
            firstKept_ = true;
        }
        mapChanged_ = false;
        if (mapStale_) {
            const std::array<std::uint8_t, 256> before = map_;
            if (followMovie_) followMovie();
            remakeMap();
            mapChanged_ = map_ != before;
        }
        shown_.resize(length);  // the picture's size: sized on the first frame
        for (std::size_t i = 0; i < length; ++i) shown_[i] = map_[picture[i]];
        return shown_.data();
    }
    bool shownMapChanged() const override { return mapChanged_; }

private:
    // The movie's palette, its transparent entry taking the held colour.
    Palette followedPalette() const {
        Palette followed = movie_;
        if (held_.transparentIndex >= 0) {
            const auto index = static_cast<std::size_t>(held_.transparentIndex);
            followed[index] = held_.keyGiven ? unpackColour(held_.keyColour) : Myrgb{};
        }
        return followed;
    }

    void followMovie() {
        const Palette followed = followedPalette();
        if (followed == held_.colours) return;
        held_.colours = followed;
        paletteChanged_ = true;
        nearest_.setPalette(shownColours(held_), held_.usable);
    }

    void remakeMap() {
        for (std::size_t entry = 0; entry < map_.size(); ++entry) {
            const Myrgb& c = movie_[entry];
            const std::uint32_t colour = packColour(c.red, c.green, c.blue);
            map_[entry] = isKeyed(held_, colour) ? static_cast<std::uint8_t>(held_.transparentIndex)
                                                 : nearest_.entryOf(colour);
        }
        mapStale_ = false;
    }

    HeldPalette held_;
    Palette movie_;           // the movie's palette as its changes left it
    Palette firstMovie_{};    // as it was for frame 0
    bool firstKept_ = false;
    bool followMovie_;
    NearestEntry nearest_;
    std::array<std::uint8_t, 256> map_{};  // movie entry -> entry written
    bool mapStale_ = false;
    bool mapChanged_ = false;
    bool paletteChanged_ = false;
    std::vector<std::uint8_t> shown_;  // the picture through the map
};

class OpaqueColourGatherer final : public ColourGatherer {
public:
    OpaqueColourGatherer(std::unique_ptr<ColourGatherer> gatherer, const HeldPalette& held)
        : gatherer_(std::move(gatherer)), held_(held) {}

    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        const bool byAlpha = frame.bitDepth == 32;
        if (!byAlpha && !held_.keyGiven) {
            gatherer_->convertRgb(frame, picture, pictureLength);
            return;
        }
        if (frame.width <= 0 || frame.height <= 0 || !rowsFit(frame)) return;
        const std::size_t width = static_cast<std::size_t>(frame.width);
        const std::size_t height = static_cast<std::size_t>(frame.height);
        opaque_.reserve(3 * width * height);  // sized on the first frame
        opaque_.clear();
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            const std::uint8_t* stored = frame.pixels + (frame.topDown ? y : height - 1 - y) * rowStrideOf(frame);
            for (std::size_t x = 0; x < width; ++x) {
                if (byAlpha && stored[4 * x + 3] < kOpaqueAlpha) continue;
                if (isKeyed(held_, bgrColour(bgr + 3 * x))) continue;
                opaque_.insert(opaque_.end(), bgr + 3 * x, bgr + 3 * x + 3);
            }
        });
        if (opaque_.empty()) return;
        RgbFrame row;
        row.pixels = opaque_.data();
        row.length = opaque_.size();
        row.width = static_cast<std::int32_t>(opaque_.size() / 3);
        row.height = 1;
        row.topDown = true;
        gatherer_->convertRgb(row, picture, pictureLength);
    }
    bool needsColours15() const override { return gatherer_->needsColours15(); }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t* picture,
                   std::size_t pictureLength) override {
        const std::size_t count = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
        opaque15_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (!isKeyed(held_, expandRgb555(colours[i]))) opaque15_.push_back(colours[i]);
        }
        if (opaque15_.empty()) return;
        gatherer_->convert15(opaque15_.data(), static_cast<std::int32_t>(opaque15_.size()), 1, picture, pictureLength);
    }
    const Palette& palette() const override { return gatherer_->palette(); }
    bool paletteWithEveryFrame() const override { return false; }
    void finish() override { gatherer_->finish(); }
    PieceChanges takeChanges() override { return gatherer_->takeChanges(); }

private:
    std::unique_ptr<ColourGatherer> gatherer_;
    HeldPalette held_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> opaque_;     // the frame's opaque pixels, blue, green, red
    std::vector<std::uint16_t> opaque15_;  // the same of 15-bit colours
};

}  // namespace

std::unique_ptr<ColourGatherer> makeOpaqueColourGatherer(std::unique_ptr<ColourGatherer> gatherer,
                                                         const HeldPalette& held) {
    if (held.transparentIndex < 0) return gatherer;
    return std::make_unique<OpaqueColourGatherer>(std::move(gatherer), held);
}

HeldPalette withBuiltPalette(HeldPalette held, const Palette& built) {
    std::size_t next = 0;
    for (std::size_t entry = 0; entry < held.colours.size(); ++entry) {
        if (held.usable[entry]) held.colours[entry] = built[next++];
    }
    return held;
}

std::unique_ptr<ColourStage> makeHeldPaletteStage(const HeldPalette& held, bool dither) {
    return std::make_unique<HeldPaletteStage>(held, dither);
}

std::unique_ptr<ColourStage> makeHeldIndexedStage(const HeldPalette& held, const Palette& moviePalette,
                                                  bool followMovie) {
    return std::make_unique<HeldIndexedStage>(held, moviePalette, followMovie);
}

}  // namespace reelpack
