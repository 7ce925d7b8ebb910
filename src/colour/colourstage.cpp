// The colour stages: the fixed palette, "-best" and "-global" with and
// without dithering, and the first pass that gathers a movie's colours.
#include "colour/colourstage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "colour/bandedrows.h"
#include "colour/bestcolour.h"
#include "colour/dither.h"
#include "colour/keptcolours.h"
#include "colour/colourhistogram.h"
#include "colour/mixsearch.h"
#include "colour/recententries.h"
#include "base/sidethread.h"
#include "base/simd.h"

namespace reelpack {

// A stage that needs no colours of 15-bit sources is never handed them.
void ColourStage::convert15(const std::uint16_t*, std::int32_t, std::int32_t, std::uint8_t*, std::size_t) {}

namespace {

}  // namespace

RgbFrame packedRows(const RgbFrame& frame, std::vector<std::uint8_t>& buffer) {
    const std::size_t stride = rowStrideOf(frame);
    const std::size_t pixelsLength = rowPixelBytesOf(frame);
    if (stride == pixelsLength || frame.height <= 0) return frame;
    const std::size_t height = static_cast<std::size_t>(frame.height);
    if (!rowsFit(frame)) {
        RgbFrame nothing = frame;  // too short for its rows: no pixel to convert
        nothing.length = 0;
        nothing.stride = 0;
        return nothing;
    }
    buffer.resize(pixelsLength * height);
    for (std::size_t row = 0; row < height; ++row) {
        std::memcpy(buffer.data() + row * pixelsLength, frame.pixels + row * stride, pixelsLength);
    }
    RgbFrame packed = frame;
    packed.pixels = buffer.data();
    packed.length = buffer.size();
    packed.stride = 0;
    return packed;
}

namespace {

class FixedPaletteStage final : public ColourStage {
public:
    FixedPaletteStage() { makePalette332(palette_); }
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        convertDib24(frame.pixels, frame.length, picture, pictureLength, frame.width, frame.height,
                     frame.bitDepth, frame.topDown, frame.stride);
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
    explicit DitheredFixedPaletteStage(PaletteDepth depth) : depth_(depth) { makePalette332(palette_); }

    // A pixel's dithered value depends only on its colour and its place:
    // only the runs of pieces whose colours changed are dithered.
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        const std::size_t width = static_cast<std::size_t>(frame.width);
        kept_.startFrame(picture == lastPicture_, 3 * width * static_cast<std::size_t>(frame.height));
        lastPicture_ = picture;
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            kept_.forEachChangedRun(bgr, y, width, kPiecePixels, [&](std::size_t start, std::size_t end) {
                ditherRow332(bgr + 3 * start, picture + y * width + start, end - start, start, y, depth_);
            });
        });
    }
    bool needsColours15() const override { return true; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t* picture,
                   std::size_t) override {
        forEachColour15Row(colours, width, height, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            ditherRow332(bgr, picture + y * static_cast<std::size_t>(width), static_cast<std::size_t>(width), 0, y,
                         depth_);
        });
    }
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }

private:
    static constexpr std::size_t kPiecePixels = PieceChanges::kPiecePixels;
    PaletteDepth depth_;
    Palette palette_{};
    std::vector<std::uint8_t> scratch_;
    KeptColours kept_;
    const std::uint8_t* lastPicture_ = nullptr;  // the picture the last frame went into
};

class BestColourStage final : public ColourStage {
public:
    explicit BestColourStage(PaletteDepth depth) { best_.depth = depth; }
    void convertRgb(const RgbFrame& storedFrame, std::uint8_t* picture, std::size_t pictureLength) override {
        const RgbFrame frame = packedRows(storedFrame, packed_);
        convertBestColour(best_, frame.pixels, frame.length, picture, pictureLength, frame.width, frame.height,
                          frame.bitDepth, frame.topDown, side_.get());
    }
    const Palette& palette() const override { return best_.palette; }
    bool paletteWithEveryFrame() const override { return true; }

private:
    BestColour best_;
    std::vector<std::uint8_t> packed_;  // the frame's rows back to back, when they are padded
    std::unique_ptr<SideThread> side_ = SideThread::startIfPossible();  // last: it ends its job first
};

// "-best -dither": every frame's own palette, the frame dithered onto it.
// The rows are dithered by two threads, each with a search of its own (the
// searches keep what they find as they go; the same palette gives the same
// entries whichever finds them), their mix caches together the size of one.
// Each thread sets its search to the frame's palette itself, as it takes
// its first rows, so that the two searches are made ready at once.
class DitheredBestColourStage final : public ColourStage {
public:
    explicit DitheredBestColourStage(PaletteDepth depth) : rows_(true) {
        best_.depth = depth;
        const int slotBits = rows_.twoThreads() ? MixSearch::kSharedMixSlotBits : MixSearch::kMixSlotBits;
        for (std::size_t worker = 0; worker < (rows_.twoThreads() ? 2u : 1u); ++worker) {
            searches_[worker] = std::make_unique<MixSearch>(Palette{}, EntryMask().set(), slotBits);
        }
    }
    void convertRgb(const RgbFrame& storedFrame, std::uint8_t* picture, std::size_t pictureLength) override {
        const RgbFrame frame = packedRows(storedFrame, packed_);
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        buildBestPalette(best_, frame.pixels, frame.length, frame.width, frame.height, frame.bitDepth, side_.get());
        const std::size_t width = static_cast<std::size_t>(frame.width);
        std::array<bool, 2> ready{};  // each written by its own thread only
        rows_.forEachRowBy(frame, [&](const std::uint8_t* bgr, std::size_t y, std::size_t worker) {
            MixSearch& search = *searches_[worker];
            if (!ready[worker]) {
                search.setPalette(best_.palette);
                ready[worker] = true;
            }
            ditherRow(search, bgr, picture + y * width, width, 0, y);
        });
    }
    const Palette& palette() const override { return best_.palette; }
    bool paletteWithEveryFrame() const override { return true; }

private:
    BestColour best_;
    std::vector<std::uint8_t> packed_;  // the frame's rows back to back, when they are padded
    std::array<std::unique_ptr<MixSearch>, 2> searches_;  // one a thread
    // Last: their side threads end their jobs before the rest goes.
    std::unique_ptr<SideThread> side_ = SideThread::startIfPossible();  // the palette's build
    BandedRows rows_;                                                   // the dithering
};

// "-global": the movie's palette; nearest entries, or dithered ones.
class GlobalPaletteStage final : public ColourStage {
public:
    // The nearest entries of the movie's cells, found before the first
    // frame, change nothing when looked up: two threads may then share them,
    // each converting part of a frame's rows.  (The dithering keeps what it
    // finds as it goes, so it stays on one thread.)
    GlobalPaletteStage(const Palette& palette, bool dither, PieceChanges changes,
                       const std::vector<std::uint64_t>& usedCells)
        : mixes_(palette), dither_(dither), changes_(std::move(changes)),
          rows_(!dither && !usedCells.empty() && mixes_.nearest().resolveCells(usedCells)) {
        if (!dither) recent_.resize(rows_.twoThreads() ? 2 : 1);
    }

    // Most of a movie's picture is the picture before.  A piece whose
    // colours have not changed keeps the pixel values the picture already
    // holds from the frame before: the same colours at the same place give
    // the same values (dithering included, which sees a whole row, so there
    // the piece is the row).  Which pieces changed, the first pass found for
    // the first frames; after those, the colours of the last frame are kept
    // and compared.
    void convertRgb(const RgbFrame& frame, std::uint8_t* picture, std::size_t pictureLength) override {
        const std::size_t frameNumber = framesSeen_++;
        if (pictureLength / static_cast<std::size_t>(std::max(frame.width, 1)) < static_cast<std::size_t>(frame.height)) return;
        const std::size_t width = static_cast<std::size_t>(frame.width);
        const std::size_t height = static_cast<std::size_t>(std::max(frame.height, 0));
        const std::size_t piecesPerRow = (width + kPiecePixels - 1) / kPiecePixels;
        const bool samePicture = picture == lastPicture_;
        lastPicture_ = picture;
        if (frameNumber < changes_.frames() && changes_.piecesPerFrame() == piecesPerRow * height) {
            convertMarked(frame, picture, frameNumber, samePicture);
            return;
        }
        if (changes_.frames() > 0 && changes_.complete()) {
            // Past the frames of the first pass, which marked every frame
            // of the movie: the ring frame, frame 0 once more.  Nothing
            // follows it that a copy of its colours would serve.
            rows_.forEachRowBy(frame, [&](const std::uint8_t* bgr, std::size_t y, std::size_t worker) {
                convertRow(bgr, picture + y * width, width, y, worker);
            });
            return;
        }
        kept_.startFrame(samePicture, 3 * width * height);
        const std::size_t piece = dither_ ? width : kPiecePixels;
        rows_.forEachRowBy(frame, [&](const std::uint8_t* bgr, std::size_t y, std::size_t worker) {
            kept_.forEachChangedRun(bgr, y, width, piece, [&](std::size_t start, std::size_t end) {
                convertRow(bgr + 3 * start, picture + y * width + start, end - start, y, worker);
            });
        });
    }
    const std::uint8_t* colourMap15() override { return dither_ ? nullptr : mixes_.nearest().rgb555Entries().data(); }
    bool needsColours15() const override { return dither_; }
    void convert15(const std::uint16_t* colours, std::int32_t width, std::int32_t height, std::uint8_t* picture,
                   std::size_t) override {
        forEachColour15Row(colours, width, height, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            convertRow(bgr, picture + y * static_cast<std::size_t>(width), static_cast<std::size_t>(width), y, 0);
        });
    }
    const Palette& palette() const override { return mixes_.palette(); }
    bool paletteWithEveryFrame() const override { return false; }
    // A marked frame after the first is converted where its pieces changed:
    // its other rows are never looked at.
    const std::vector<std::uint64_t>* rowsNeeded(std::size_t width, std::size_t height) override {
        const std::size_t frameNumber = framesSeen_;
        const std::size_t piecesPerRow = (width + kPiecePixels - 1) / kPiecePixels;
        if (lastPicture_ == nullptr || frameNumber >= changes_.frames() ||
            changes_.piecesPerFrame() != piecesPerRow * height) {
            return nullptr;
        }
        rowsNeeded_.assign((height + 63) / 64, 0);
        for (std::size_t y = 0; y < height; ++y) {
            if (rowChanged(frameNumber, y, piecesPerRow)) rowsNeeded_[y / 64] |= std::uint64_t{1} << (y % 64);
        }
        return &rowsNeeded_;
    }
    // The marks of the first pass hold for the frames in their order only:
    // the frame that comes out of order is converted as one past them.
    void startAgain() override { framesSeen_ = std::max(framesSeen_, changes_.frames()); }

private:
    // A frame the first pass marked: its changed pieces are converted (with
    // dithering, and the pixel beside each run of them, whose neighbour
    // changed: a dithered entry depends on the colours on either side); all
    // of them when the picture is not the one the frame before went into.
    void convertMarked(const RgbFrame& frame, std::uint8_t* picture, std::size_t frameNumber, bool samePicture) {
        const std::size_t width = static_cast<std::size_t>(frame.width);
        if (dither_) {
            forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
                forEachChangedRun(frameNumber, y, width, !samePicture, [&](std::size_t x, std::size_t end) {
                    ditherRowSpan(mixes_, bgr, picture + y * width, width, x, end, y, dithered_);
                });
            });
            return;
        }
        // A frame of few changes is converted on this thread alone: waking
        // the side thread and waiting for it would cost about what it saves.
        const bool share = !samePicture || 2 * changes_.changedCount(frameNumber) >= changes_.piecesPerFrame();
        rows_.forEachRowBy(frame, share, [&](const std::uint8_t* bgr, std::size_t y, std::size_t worker) {
            forEachChangedRun(frameNumber, y, width, !samePicture, [&](std::size_t x, std::size_t end) {
                convertRow(bgr + 3 * x, picture + y * width + x, end - x, y, worker);
            });
        });
    }

    // Calls run(x, end) for each run of pixels x .. end - 1 of row y of a
    // marked frame that its changed pieces, side by side, cover (every
    // piece when all): the row's pieces are found 64 at a time by their bits.
    template <typename Run>
    void forEachChangedRun(std::size_t frameNumber, std::size_t y, std::size_t width, bool all, Run run) const {
        const std::size_t piecesPerRow = (width + kPiecePixels - 1) / kPiecePixels;
        for (std::size_t first = 0; first < piecesPerRow; first += 64) {
            const std::size_t count = std::min<std::size_t>(64, piecesPerRow - first);
            std::uint64_t changed = all ? ~std::uint64_t{0} >> (64 - count)
                                        : changes_.changedBits(frameNumber, y * piecesPerRow + first, count);
            while (changed != 0) {
                const int start = std::countr_zero(changed);
                const int end = start + std::countr_one(changed >> start);
                changed = end == 64 ? 0 : changed & (~std::uint64_t{0} << end);
                run((first + static_cast<std::size_t>(start)) * kPiecePixels,
                    std::min((first + static_cast<std::size_t>(end)) * kPiecePixels, width));
            }
        }
    }

    // Whether any piece of row y of a marked frame changed.
    bool rowChanged(std::size_t frameNumber, std::size_t y, std::size_t piecesPerRow) const {
        for (std::size_t first = 0; first < piecesPerRow; first += 64) {
            const std::size_t count = std::min<std::size_t>(64, piecesPerRow - first);
            if (changes_.changedBits(frameNumber, y * piecesPerRow + first, count) != 0) return true;
        }
        return false;
    }

    // Converts a row's pixels on thread worker (0 this one, 1 the side thread).
    void convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, std::size_t y,
                    std::size_t worker) {
        if (dither_) {
            ditherRow(mixes_, bgr, indexes, count, 0, y);
            return;
        }
        NearestEntry& nearest = mixes_.nearest();
        if (rows_.twoThreads()) {
            recent_[worker].convertRow(bgr, indexes, count,
                                       [&](std::uint32_t colour) { return nearest.entryOfResolved(colour); });
        } else {
            recent_[worker].convertRow(bgr, indexes, count, [&](std::uint32_t colour) { return nearest.entryOf(colour); });
        }
    }

    static constexpr std::size_t kPiecePixels = PieceChanges::kPiecePixels;
    MixSearch mixes_;  // the nearest entries, and with dither the mixes
    std::vector<RecentEntries> recent_;  // without dithering: one a thread
    bool dither_;
    PieceChanges changes_;
    std::size_t framesSeen_ = 0;                 // RGB frames handed over so far
    std::vector<std::uint8_t> scratch_;
    KeptColours kept_;                           // past the marked frames: the last frame's colours
    const std::uint8_t* lastPicture_ = nullptr;  // the picture the last frame went into
    std::vector<std::uint64_t> rowsNeeded_;      // what rowsNeeded last found
    std::vector<std::uint8_t> dithered_;         // a changed run of a row, dithered with its neighbours
    BandedRows rows_;                            // last: its side thread ends its job before the rest goes
};

// Most of a movie's picture is the picture before, and walking it again
// would count the same colours again.  So each piece of a row (kPiecePixels)
// keeps its colours and the number of frames in a row that have shown them;
// a piece whose colours are those of the frame before only counts one frame
// more, and its colours are added to the histogram, weighted by that count,
// when they change or at finish().  The histogram ends up the same as if
// every frame had been added whole.  The colours are added here, while the
// piece is still in this core's cache: handed to a second thread, the same
// adding took more time on the other core than it saved on this one.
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
        const bool marking = changes_.startFrame(framesShown_.size());
        forEachRgbRow(frame, scratch_, [&](const std::uint8_t* bgr, std::size_t y) {
            std::uint8_t* kept = kept_.data() + y * rowBytes;
            std::uint32_t* shown = framesShown_.data() + y * piecesPerRow;
            for (std::size_t x = 0, piece = 0; x < width; x += kPiecePixels, ++piece) {
                const std::size_t count = std::min(kPiecePixels, width - x);
                if (shown[piece] > 0 && samePiece(kept + 3 * x, bgr + 3 * x, 3 * count)) {
                    ++shown[piece];
                    continue;
                }
                if (marking) changes_.markChanged(y * piecesPerRow + piece);
                if (shown[piece] > 0) histogram_.add(kept + 3 * x, count, shown[piece]);
                // A whole piece is copied by its fixed size: a few vector
                // moves, where a copy of a size known only here starts a
                // string move that costs more than the copy itself.
                if (count == kPiecePixels) {
                    std::memcpy(kept + 3 * x, bgr + 3 * x, 3 * kPiecePixels);
                } else {
                    std::memcpy(kept + 3 * x, bgr + 3 * x, 3 * count);
                }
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

    PieceChanges takeChanges() override { return std::move(changes_); }

private:
    static constexpr std::size_t kPiecePixels = PieceChanges::kPiecePixels;
    ColourHistogram& histogram_;
    PieceChanges changes_;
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

std::unique_ptr<ColourStage> makeFixedPaletteStage(bool dither, PaletteDepth depth) {
    if (dither) return std::make_unique<DitheredFixedPaletteStage>(depth);
    return std::make_unique<FixedPaletteStage>();
}

std::unique_ptr<ColourStage> makeBestColourStage(bool dither, PaletteDepth depth) {
    if (dither) return std::make_unique<DitheredBestColourStage>(depth);
    return std::make_unique<BestColourStage>(depth);
}

std::unique_ptr<ColourStage> makeGlobalPaletteStage(const Palette& palette, bool dither, PieceChanges changes,
                                                    const std::vector<std::uint64_t>& usedCells) {
    return std::make_unique<GlobalPaletteStage>(palette, dither, std::move(changes), usedCells);
}

bool PieceChanges::startFrame(std::size_t piecesPerFrame) {
    if (full_ || piecesPerFrame == 0 || (frames_ > 0 && piecesPerFrame != piecesPerFrame_) ||
        (frames_ + 1) * piecesPerFrame > kLimitBytes * 8) {
        full_ = true;
        return false;
    }
    // Room for the most the marks may take, set aside at once: growing by
    // doubling would hold the old and the new storage for a moment, and
    // only the pages written count against the memory.
    if (frames_ == 0) bits_.reserve(kLimitBytes / sizeof(std::uint64_t));
    piecesPerFrame_ = piecesPerFrame;
    ++frames_;
    bits_.resize((frames_ * piecesPerFrame_ + 63) / 64, 0);
    return true;
}

std::size_t PieceChanges::changedCount(std::size_t frame) const {
    std::size_t count = 0;
    for (std::size_t first = 0; first < piecesPerFrame_; first += 64) {
        const std::size_t pieces = std::min<std::size_t>(64, piecesPerFrame_ - first);
        count += static_cast<std::size_t>(std::popcount(changedBits(frame, first, pieces)));
    }
    return count;
}

bool OwnPaletteStage::takePaletteChange() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

void OwnPaletteStage::restorePalette(const Palette& palette) {
    if (palette == palette_) return;
    palette_ = palette;
    changed_ = true;
}

void OwnPaletteStage::changeEntries(std::size_t first, const Myrgb* colours, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (palette_[first + i] != colours[i]) changed_ = true;
        palette_[first + i] = colours[i];
    }
}

}  // namespace reelpack
