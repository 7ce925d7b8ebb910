// The side thread: a part of the work (a band of rows, a batch of colours) run beside the caller.
#include "base/sidethread.h"

#include <system_error>

#include "base/quietthread.h"
#include "base/simd.h"

namespace reelpack {

namespace {

// Watches until done() holds, for watchTime at most; whether it held.
// Between rounds of looks it yields the core: where the two threads share
// one (a machine of one core, or a busy one), the other would otherwise
// get to finish its job only once this one's time slice ran out.
template <typename Done>
bool watchFor(std::chrono::microseconds watchTime, Done done) {
    const auto until = std::chrono::steady_clock::now() + watchTime;
    for (;;) {
        for (int look = 0; look < 64; ++look) {
            if (done()) return true;
#if defined(REELPACK_SSE2)
            _mm_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::yield();
    }
}

}  // namespace

SideThread::SideThread(std::chrono::microseconds watchTime) : watchTime_(watchTime) {
    thread_ = startQuietThread([this] { work(); });
}

std::unique_ptr<SideThread> SideThread::startIfPossible(std::chrono::microseconds watchTime) {
    try {
        return std::make_unique<SideThread>(watchTime);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

SideThread::~SideThread() {
    awaitIdle();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    jobGiven_.notify_one();
    thread_.join();
}

void SideThread::awaitIdle() {
    const auto idle = [&] { return !busy_.load(std::memory_order_acquire); };
    if (watchFor(watchTime_, idle)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    jobEnded_.wait(lock, idle);
}

void SideThread::begin(void* job, void (*call)(void*)) {
    awaitIdle();
    job_ = job;
    call_ = call;
    failure_ = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        busy_.store(true, std::memory_order_release);
    }
    jobGiven_.notify_one();
}

std::exception_ptr SideThread::end() {
    awaitIdle();
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    return failure;
}

void SideThread::wait() {
    if (std::exception_ptr failure = end()) std::rethrow_exception(failure);
}

void SideThread::work() {
    const auto given = [&] {
        return busy_.load(std::memory_order_acquire) || stopping_.load(std::memory_order_acquire);
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobGiven_.wait(lock, given);
        }
        if (!busy_.load(std::memory_order_acquire)) return;  // stopping
        std::exception_ptr failure;
        try {
            call_(job_);
        } catch (...) {
            failure = std::current_exception();
        }
        failure_ = failure;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_.store(false, std::memory_order_release);
        }
        jobEnded_.notify_one();
    }
}

}  // namespace reelpack
