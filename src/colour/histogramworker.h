// Counting the colours of "-global"'s first pass on a second thread.
//
// The first pass reads every frame, finds the pieces of rows that changed
// and counts their colours in a ColourHistogram.  Counting (a cell and an
// exact-colour slot for each run of pixels) costs about as much as reading
// and comparing, and depends on nothing but the pieces' bytes, so it runs
// beside them: the pieces are copied into a batch, and a full batch is
// handed to a worker thread while the next one fills.  The worker adds the
// pieces in the order they were handed over, so the histogram is the very
// one that adding them in place would make.  Two batches of kBatchBytes
// are all the memory it takes.  When the system starts no more threads,
// the pieces are added on the caller's thread as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/colourhistogram.h"
#include "base/sidethread.h"

namespace reelpack {

class HistogramWorker {
public:
    static constexpr std::size_t kBatchBytes = std::size_t{128} << 10;

    explicit HistogramWorker(ColourHistogram& histogram);
    HistogramWorker(const HistogramWorker&) = delete;
    HistogramWorker& operator=(const HistogramWorker&) = delete;

    // As ColourHistogram::add, once the pieces handed over before are added.
    void add(const std::uint8_t* bgr, std::size_t pixelCount, std::uint32_t times);
    // Waits until every piece is added: the histogram is complete and this
    // thread may use it directly.  Raises what the worker met, if anything.
    void finish();

private:
    void handOver();
    void addHanded();

    // The side thread's job: adding the handed batch.
    struct AddHanded {
        HistogramWorker* worker;
        void operator()() const { worker->addHanded(); }
    };

    ColourHistogram& histogram_;
    std::vector<std::uint8_t> filling_;  // this thread's batch
    std::size_t fillingUsed_ = 0;
    std::vector<std::uint8_t> handed_;  // the side thread's batch, while it adds it
    std::size_t handedUsed_ = 0;
    AddHanded addHandedJob_{this};
    // None when the system starts no more threads: this thread then adds
    // the pieces.  Last: it ends its job before the batches go.
    std::unique_ptr<SideThread> side_;
};

}  // namespace reelpack
