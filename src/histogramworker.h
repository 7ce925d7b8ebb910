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
// are all the memory it takes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "moviepalette.h"

namespace reelpack {

class HistogramWorker {
public:
    static constexpr std::size_t kBatchBytes = std::size_t{128} << 10;

    explicit HistogramWorker(ColourHistogram& histogram);
    ~HistogramWorker();
    HistogramWorker(const HistogramWorker&) = delete;
    HistogramWorker& operator=(const HistogramWorker&) = delete;

    // As ColourHistogram::add, once the pieces handed over before are added.
    void add(const std::uint8_t* bgr, std::size_t pixelCount, std::uint32_t times);
    // Waits until every piece is added: the histogram is complete and this
    // thread may use it directly.  Raises what the worker met, if anything.
    void finish();

private:
    void handOver();
    void waitForWorker(std::unique_lock<std::mutex>& lock);
    void work();
    void addBatch(const std::vector<std::uint8_t>& batch, std::size_t used);

    ColourHistogram& histogram_;
    std::vector<std::uint8_t> filling_;  // this thread's batch
    std::size_t fillingUsed_ = 0;
    std::vector<std::uint8_t> handed_;  // the worker's batch
    std::size_t handedUsed_ = 0;

    std::mutex mutex_;
    std::condition_variable handedOver_;  // a batch is there, or stop
    std::condition_variable added_;       // the worker's batch is done
    bool batchWaiting_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;

    std::thread thread_;
};

}  // namespace reelpack
