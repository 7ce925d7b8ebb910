// Reading a pipe ahead on a second thread: the ring, the reader thread and its wake-up.
#include "io/readahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

#include "io/filelayer.h"
#include "base/quietthread.h"

namespace reelpack {

ReadAhead::ReadAhead(int descriptor, std::string name)
    : descriptor_(descriptor), name_(std::move(name)), ring_(kRingSize) {
    if (::pipe2(wakeUp_, O_CLOEXEC) != 0) throw FileError("cannot read " + name_ + systemReason(errno));
    try {
        thread_ = startQuietThread([this] { fill(); });
    } catch (const std::system_error& error) {
        ::close(wakeUp_[0]);
        ::close(wakeUp_[1]);
        throw FileError("cannot read " + name_ + ": " + error.what());
    }
}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    emptied_.notify_all();
    const std::uint8_t byte = 1;
    while (::write(wakeUp_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wakeUp_[0]);
    ::close(wakeUp_[1]);
}

// Waits until the pipe has bytes (or has ended, or failed: the read says
// which) or the reader stops; false when it stops.
bool ReadAhead::waitForPipe() {
    pollfd watched[2] = {{descriptor_, POLLIN, 0}, {wakeUp_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) >= 0) return watched[1].revents == 0;
        if (errno != EINTR) return true;  // let the read find out what is wrong
    }
}

// The thread: reads into the ring's free space until the input ends, a read
// fails or the reader stops.
void ReadAhead::fill() {
    for (;;) {
        std::size_t at = 0, room = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            emptied_.wait(lock, [&] { return stopping_ || written_ - taken_ < ring_.size(); });
            if (stopping_) break;
            at = static_cast<std::size_t>(written_ % ring_.size());
            room = std::min(ring_.size() - static_cast<std::size_t>(written_ - taken_), ring_.size() - at);
        }
        if (!waitForPipe()) break;
        const ssize_t got = ::read(descriptor_, ring_.data() + at, room);
        const int errorNumber = got < 0 ? errno : 0;
        if (got < 0 && (errorNumber == EINTR || errorNumber == EAGAIN)) continue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (got > 0) written_ += static_cast<std::uint64_t>(got);
            else errorNumber_ = errorNumber;
            if (got <= 0) ended_ = true;
        }
        filled_.notify_one();
        if (got <= 0) return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    filled_.notify_one();
}

std::size_t ReadAhead::waitForBytes(std::unique_lock<std::mutex>& lock) {
    filled_.wait(lock, [&] { return written_ > taken_ || ended_; });
    if (written_ == taken_) {
        if (errorNumber_ != 0) throw FileError("cannot read " + name_ + systemReason(errorNumber_));
        return 0;
    }
    const std::size_t at = static_cast<std::size_t>(taken_ % ring_.size());
    return static_cast<std::size_t>(std::min<std::uint64_t>(written_ - taken_, ring_.size() - at));
}

std::size_t ReadAhead::waitForInput() {
    std::unique_lock<std::mutex> lock(mutex_);
    return waitForBytes(lock);
}

void ReadAhead::consume(std::size_t count) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken_ += count;
    }
    emptied_.notify_one();
}

// Takes up to count bytes from the ring, copied to target unless it is
// null (dropped); returns how many there were.
std::uint64_t ReadAhead::take(std::uint8_t* target, std::uint64_t count) {
    std::uint64_t taken = 0;
    while (taken < count) {
        std::size_t available = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            available = waitForBytes(lock);
        }
        if (available == 0) break;
        // Only this thread moves taken_, so the bytes from it on stay put.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(available, count - taken));
        if (target != nullptr) std::memcpy(target + taken, ring_.data() + taken_ % ring_.size(), step);
        consume(step);
        taken += step;
    }
    return taken;
}

std::size_t ReadAhead::read(std::uint8_t* target, std::size_t count) {
    return static_cast<std::size_t>(take(target, count));
}

std::uint64_t ReadAhead::drop(std::uint64_t count) { return take(nullptr, count); }

}  // namespace reelpack
