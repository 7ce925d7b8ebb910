// Rows of a frame walked by two threads at once, band by band.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/sidethread.h"
#include "colour/colourstage.h"

namespace reelpack {

// Walks the rows of a frame on this thread and a side thread at once: each
// takes the next band of kBandRows rows not yet taken, until none is left,
// so where the frame changed, and which thread has its rows at hand (the
// one that read them), decides how many each takes.  Without a side thread
// (none asked for, or none could be started) this thread walks them all.
class BandedRows {
public:
    static constexpr std::size_t kBandRows = 16;

    explicit BandedRows(bool twoThreads) : side_(twoThreads ? SideThread::startIfPossible() : nullptr) {}
    bool twoThreads() const { return side_ != nullptr; }

    // forEachRgbRow's walk.  With two threads, row is called from both at
    // once (on rows of their own) and must be safe for that.
    template <typename Row>
    void forEachRow(const RgbFrame& frame, Row row) {
        walk(frame, true, [&row](std::size_t) -> Row& { return row; });
    }

    // The same, row(bgr, y, worker) told which thread calls it: worker 0
    // this one, 1 the side thread (for a stage that keeps a search for each).
    template <typename Row>
    void forEachRowBy(const RgbFrame& frame, Row row) {
        forEachRowBy(frame, true, row);
    }
    // The same on this thread alone (worker 0) unless share.
    template <typename Row>
    void forEachRowBy(const RgbFrame& frame, bool share, Row row) {
        walk(frame, share, [&row](std::size_t worker) {
            return [&row, worker](const std::uint8_t* bgr, std::size_t y) { row(bgr, y, worker); };
        });
    }

private:
    // The walk itself: rowFor(worker) gives the row walk of thread worker.
    template <typename RowFor>
    void walk(const RgbFrame& frame, bool share, RowFor rowFor) {
        const std::size_t height = static_cast<std::size_t>(std::max(frame.height, 0));
        if (!side_ || !share || height <= kBandRows) {
            forEachRgbRow(frame, scratch_, rowFor(0));
            return;
        }
        std::atomic<std::size_t> nextBand{0};
        const auto takeBands = [&](std::vector<std::uint8_t>& scratch, std::size_t worker) {
            for (;;) {
                const std::size_t first = nextBand.fetch_add(1, std::memory_order_relaxed) * kBandRows;
                if (first >= height) return;
                forEachRgbRowIn(frame, scratch, first, std::min(first + kBandRows, height), rowFor(worker));
            }
        };
        auto sideBands = [&] { takeBands(sideScratch_, 1); };
        side_->start(sideBands);
        try {
            takeBands(scratch_, 0);
        } catch (...) {
            side_->end();
            throw;
        }
        side_->wait();
    }

    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> sideScratch_;
    std::unique_ptr<SideThread> side_;  // last: it ends its job before the scratch rows go
};

}  // namespace reelpack
