// Reading a pipe ahead, on a second thread.
//
// A pipe delivers its bytes in pieces as its writer makes them, and every
// piece costs the reader a system call, a wake-up and the kernel's own
// bookkeeping of the pipe's pages, on top of the copy that reading a file
// costs too.  Done in the frame loop, all of that would stand between one
// frame and the next.  Instead a reader thread keeps a ring of kRingSize
// bytes filled from the pipe while the frame loop converts the frame before;
// the loop then only copies out of memory.  The thread blocks every signal,
// so they reach the run as before, and waits in poll() on the pipe and on a
// wake-up pipe of its own, so that it can be stopped even while the writer
// keeps its end open and writes nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reelpack {

class ReadAhead {
public:
    // Enough for a frame or two of most movies, so that the thread is ahead
    // by a whole frame; small beside the frame buffers.
    static constexpr std::size_t kRingSize = std::size_t{2} << 20;

    // Starts reading descriptor (left open) at once; name is the input's
    // name in messages.  Throws FileError when no thread can be started.
    ReadAhead(int descriptor, std::string name);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Copies up to count bytes to target: fewer only at the end of the
    // input.  A failed read of the pipe raises FileError once the bytes read
    // before it are used up.
    std::size_t read(std::uint8_t* target, std::size_t count);
    // Waits until there are bytes to read or the input has ended; returns
    // how many can be read at once (0 at the end).  Raises FileError as read.
    std::size_t waitForInput();
    // Drops up to count bytes; returns how many there were.
    std::uint64_t drop(std::uint64_t count);

private:
    void fill();
    bool waitForPipe();
    // Waits for bytes in the ring; returns how many follow the read
    // position without wrapping (0 at the end of the input).
    std::size_t waitForBytes(std::unique_lock<std::mutex>& lock);
    void consume(std::size_t count);
    std::uint64_t take(std::uint8_t* target, std::uint64_t count);

    int descriptor_;
    std::string name_;
    std::vector<std::uint8_t> ring_;
    int wakeUp_[2] = {-1, -1};  // read and write end of the wake-up pipe

    std::mutex mutex_;
    std::condition_variable filled_;   // the thread added bytes or ended
    std::condition_variable emptied_;  // the reader made room or stops
    std::uint64_t written_ = 0;        // bytes the thread put in the ring
    std::uint64_t taken_ = 0;          // bytes read or dropped from it
    bool ended_ = false;               // the thread reads no more
    int errorNumber_ = 0;              // why it stopped, 0 at the end of the input
    bool stopping_ = false;

    std::thread thread_;
};

}  // namespace reelpack
