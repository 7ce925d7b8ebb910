// Counting the colours of "-global"'s first pass on a second thread: the
// batches handed over and the adding on the other side.
#include "colour/histogramworker.h"

#include <cstring>

namespace reelpack {

namespace {

// A piece in a batch: its pixel count and weight (32 bits each, in this
// machine's order: the batch never leaves the process), then its pixels.
constexpr std::size_t kPieceHead = 8;

std::size_t pieceBytes(std::size_t pixelCount) { return kPieceHead + 3 * pixelCount; }

}  // namespace

HistogramWorker::HistogramWorker(ColourHistogram& histogram)
    : histogram_(histogram), side_(SideThread::startIfPossible()) {
    if (side_) {
        filling_.resize(kBatchBytes);
        handed_.resize(kBatchBytes);
    }
}

void HistogramWorker::add(const std::uint8_t* bgr, std::size_t pixelCount, std::uint32_t times) {
    if (pixelCount == 0 || times == 0) return;
    if (!side_) {
        histogram_.add(bgr, pixelCount, times);
        return;
    }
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

// Gives the filled batch to the side thread once it is done with the one
// before.
void HistogramWorker::handOver() {
    side_->wait();
    std::swap(filling_, handed_);
    handedUsed_ = fillingUsed_;
    fillingUsed_ = 0;
    side_->start(addHandedJob_);
}

void HistogramWorker::finish() {
    if (!side_) return;
    if (fillingUsed_ > 0) handOver();
    side_->wait();
}

void HistogramWorker::addHanded() {
    for (std::size_t at = 0; at < handedUsed_;) {
        std::uint32_t count = 0, times = 0;
        std::memcpy(&count, handed_.data() + at, 4);
        std::memcpy(&times, handed_.data() + at + 4, 4);
        histogram_.add(handed_.data() + at + kPieceHead, count, times);
        at += pieceBytes(count);
    }
}

}  // namespace reelpack
