#include "histogramworker.h"

#include <cstring>

#include "quietthread.h"

namespace reelpack {

namespace {

// A piece in a batch: its pixel count and weight (32 bits each, in this
// machine's order: the batch never leaves the process), then its pixels.
constexpr std::size_t kPieceHead = 8;

std::size_t pieceBytes(std::size_t pixelCount) { return kPieceHead + 3 * pixelCount; }

}  // namespace

HistogramWorker::HistogramWorker(ColourHistogram& histogram)
    : histogram_(histogram), filling_(kBatchBytes), handed_(kBatchBytes) {
    thread_ = startQuietThread([this] { work(); });
}

HistogramWorker::~HistogramWorker() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waitForWorker(lock);
        stopping_ = true;
    }
    handedOver_.notify_one();
    thread_.join();
}

void HistogramWorker::add(const std::uint8_t* bgr, std::size_t pixelCount, std::uint32_t times) {
    if (pixelCount == 0 || times == 0) return;
    const std::size_t size = pieceBytes(pixelCount);
    if (size > kBatchBytes) {
        // Larger than a batch: added here, after everything before it.
        finish();
        histogram_.add(bgr, pixelCount, times);
        return;
    }
    if (fillingUsed_ + size > kBatchBytes) handOver();
    std::uint8_t* piece = filling_.data() + fillingUsed_;
    const auto count = static_cast<std::uint32_t>(pixelCount);
    std::memcpy(piece, &count, 4);
    std::memcpy(piece + 4, &times, 4);
    std::memcpy(piece + kPieceHead, bgr, 3 * pixelCount);
    fillingUsed_ += size;
}

void HistogramWorker::waitForWorker(std::unique_lock<std::mutex>& lock) {
    added_.wait(lock, [&] { return !batchWaiting_; });
}

// Gives the filled batch to the worker once it is done with the one before.
void HistogramWorker::handOver() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waitForWorker(lock);
        if (failure_) std::rethrow_exception(failure_);
        std::swap(filling_, handed_);
        handedUsed_ = fillingUsed_;
        batchWaiting_ = true;
    }
    fillingUsed_ = 0;
    handedOver_.notify_one();
}

void HistogramWorker::finish() {
    if (fillingUsed_ > 0) handOver();
    std::unique_lock<std::mutex> lock(mutex_);
    waitForWorker(lock);
    if (failure_) std::rethrow_exception(failure_);
}

void HistogramWorker::addBatch(const std::vector<std::uint8_t>& batch, std::size_t used) {
    for (std::size_t at = 0; at < used;) {
        std::uint32_t count = 0, times = 0;
        std::memcpy(&count, batch.data() + at, 4);
        std::memcpy(&times, batch.data() + at + 4, 4);
        histogram_.add(batch.data() + at + kPieceHead, count, times);
        at += pieceBytes(count);
    }
}

void HistogramWorker::work() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            handedOver_.wait(lock, [&] { return batchWaiting_ || stopping_; });
            if (!batchWaiting_) return;
        }
        // The batch is the worker's until it says it is done.
        try {
            if (!failure_) addBatch(handed_, handedUsed_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            batchWaiting_ = false;
        }
        added_.notify_one();
    }
}

}  // namespace reelpack
