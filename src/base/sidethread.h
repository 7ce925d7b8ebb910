// A second thread that does one job at a time beside the caller.
//
// The caller hands a job over, goes on with work of its own, and waits for
// the job to end before it hands over the next one or touches what the job
// touches.  The thread is started once and blocks every signal
// (quietthread.h).
//
// Jobs are short and come often (a part of every frame): waking a sleeping
// thread takes tens of microseconds, about as long as such a job.  So each
// side watches for the other for a while (kWatchTime) before it goes to
// sleep on a condition variable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace reelpack {

class SideThread {
public:
    static constexpr std::chrono::microseconds kWatchTime{1000};

    // watchTime: how long each side watches for the other before it
    // sleeps; 0 for jobs long enough (a millisecond) that watching would
    // only burn a core another process could use.  callerWatchTime, when
    // given, is the caller's own: a caller that hands over a short job
    // once a frame, and waits for it when it is nearly done, may watch for
    // it while the side thread sleeps between frames.
    explicit SideThread(std::chrono::microseconds watchTime = kWatchTime);
    SideThread(std::chrono::microseconds watchTime, std::chrono::microseconds callerWatchTime);
    ~SideThread();
    // A side thread, or none (nullptr) when the system starts no more
    // threads: the caller then does all the work itself.
    static std::unique_ptr<SideThread> startIfPossible(std::chrono::microseconds watchTime = kWatchTime);
    static std::unique_ptr<SideThread> startIfPossible(std::chrono::microseconds watchTime,
                                                       std::chrono::microseconds callerWatchTime);
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Starts job() on the side thread, once the job before has ended.  The
    // job is the caller's: it must live until wait() or end() has returned.
    template <typename Job>
    void start(Job& job) {
        begin(&job, [](void* held) { (*static_cast<Job*>(held))(); });
    }
    // Waits for the job to end; raises what it raised.
    void wait();
    // Waits for the job to end and hands back what it raised, if anything.
    std::exception_ptr end();

private:
    void begin(void* job, void (*call)(void*));
    void awaitIdle();
    void work();

    // busy_ and stopping_ change under mutex_ (so that a sleeper never
    // misses the change) and are watched without it.
    std::chrono::microseconds watchTime_;        // the side thread's, for the next job
    std::chrono::microseconds callerWatchTime_;  // the caller's, for the job's end
    std::mutex mutex_;
    std::condition_variable jobGiven_;  // busy_ set, or stopping_
    std::condition_variable jobEnded_;  // busy_ cleared
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
    void* job_ = nullptr;  // the job and failure_ belong to whoever busy_ says
    void (*call_)(void*) = nullptr;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace reelpack
