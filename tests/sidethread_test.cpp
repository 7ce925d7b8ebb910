// The side thread: jobs handed over one after another, what they raise,
// and an end while a job still runs.
#include "base/sidethread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace reelpack {
namespace {

// Many short jobs, each handed over while the caller does work of its own,
// as a frame's rows are shared: every job runs once, its results are there
// after wait(), and it never runs beside the next one.  Some jobs outlast
// the watching time, so the sleeping way is taken too.
TEST(SideThread, RunsEveryJobOnceAndItsResultsAreThereAfterWaiting) {
    SideThread side;
    std::vector<std::uint64_t> sums(2000, 0);
    std::atomic<int> running{0};
    bool overlapped = false;
    for (std::size_t round = 0; round < sums.size(); ++round) {
        auto job = [&] {
            overlapped |= running.fetch_add(1) != 0;
            std::uint64_t sum = 0;
            for (std::uint64_t i = 0; i <= round; ++i) sum += i;
            sums[round] = sum;
            running.fetch_sub(1);
        };
        if (round % 500 == 0) std::this_thread::sleep_for(2 * SideThread::kWatchTime);
        side.start(job);
        if (round % 700 == 0) std::this_thread::sleep_for(2 * SideThread::kWatchTime);
        side.wait();
        ASSERT_EQ(sums[round], round * (round + 1) / 2) << round;
    }
    EXPECT_FALSE(overlapped);
}

TEST(SideThread, WaitRaisesWhatTheJobRaisedOnceAndGoesOn) {
    SideThread side;
    auto failing = [] { throw std::runtime_error("job failed"); };
    side.start(failing);
    EXPECT_THROW(side.wait(), std::runtime_error);
    int ran = 0;
    auto counting = [&] { ++ran; };
    side.start(counting);
    EXPECT_NO_THROW(side.wait());
    EXPECT_EQ(ran, 1);
    side.start(failing);
    EXPECT_TRUE(side.end() != nullptr);
    EXPECT_TRUE(side.end() == nullptr);
}

// Ending the side thread while its job runs waits for the job.
TEST(SideThread, EndingWaitsForTheJobThatRuns) {
    std::atomic<bool> finished{false};
    auto slow = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    };
    {
        SideThread side;
        side.start(slow);
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace reelpack
