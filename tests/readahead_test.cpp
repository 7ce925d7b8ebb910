// Standard input as a pipe: FileInput reads it ahead on a second thread.
// A writer thread feeds a real pipe in pieces of awkward sizes, and the
// reader mixes reads and skips of every size around the ring's, so bytes
// wrap around the ring, wait for the writer and run past the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "io/filelayer.h"
#include "io/readahead.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs body with the name of the read end of a pipe ("/dev/fd/N": opening
// it opens the same pipe) that a thread fills with source in pieces of
// pieceSize bytes and then closes, at once or, when keepOpen, once body is
// done.  The read end closes before the writer is joined, so a writer left
// blocked by a failed test gets EPIPE instead of hanging it.
template <typename Body>
void withPipe(const Bytes& source, std::size_t pieceSize, bool keepOpen, Body body) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> bodyDone{false};
    std::thread writer([&] {
        for (std::size_t at = 0; at < source.size();) {
            const std::size_t step = std::min(pieceSize, source.size() - at);
            const ssize_t put = ::write(ends[1], source.data() + at, step);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        while (keepOpen && !bodyDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(ends[1]);
    });
    body("/dev/fd/" + std::to_string(ends[0]));
    bodyDone = true;
    ::close(ends[0]);
    writer.join();
    std::signal(SIGPIPE, previousHandler);
}

Bytes numberedBytes(std::size_t size) {
    Bytes bytes(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

struct PipeCase {
    std::size_t size;       // bytes the writer sends
    std::size_t pieceSize;  // bytes per write
    std::size_t largest;    // largest read or skip
};

class PipedInput : public ::testing::TestWithParam<PipeCase> {};

// Reads and skips in random sizes until well past the end: every byte read
// is the source's byte at that position, a read short of the end delivers
// all that is left, and the position counts every byte asked for.
TEST_P(PipedInput, ReadsAndSkipsDeliverTheSourceInOrder) {
    const PipeCase c = GetParam();
    const Bytes source = numberedBytes(c.size);
    withPipe(source, c.pieceSize, false, [&](const std::string& pipeName) {
        FileInput input(pipeName);
        EXPECT_FALSE(input.canGoBack());
        std::mt19937 random(7);
        Bytes target;
        std::uint64_t position = 0;
        while (position < c.size + c.largest) {
            const std::size_t count = 1 + random() % c.largest;
            if (random() % 3 == 0) {
                skipForward(input, count);
            } else {
                target.assign(count, 0xEE);
                const std::size_t delivered = readRecords(input, target.data(), count);
                const std::size_t expected =
                    position >= c.size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, c.size - position));
                ASSERT_EQ(delivered, expected) << "at " << position;
                ASSERT_TRUE(std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(delivered),
                                       source.begin() + static_cast<std::ptrdiff_t>(position)))
                    << "at " << position;
                ASSERT_TRUE(std::all_of(target.begin() + static_cast<std::ptrdiff_t>(delivered), target.end(),
                                        [](std::uint8_t b) { return b == 0xEE; }));
            }
            position += count;
            ASSERT_EQ(input.position(), position);
        }
    });
}

constexpr std::size_t kRing = ReadAhead::kRingSize;

INSTANTIATE_TEST_SUITE_P(
    Sizes, PipedInput,
    ::testing::Values(PipeCase{0, 1, 10}, PipeCase{1, 1, 3}, PipeCase{5000, 7, 600},
                      PipeCase{3 * kRing + 12345, 65536 + 3, kRing + 4097},
                      PipeCase{2 * kRing, 1 << 20, 3 * kRing}, PipeCase{kRing + 1, 4096, 1 << 20}),
    [](const auto& info) {
        return "Size" + std::to_string(info.param.size) + "Pieces" + std::to_string(info.param.pieceSize);
    });

// The movie can end before the pipe does: a writer that keeps its end open
// and writes no more must not keep the input from closing.
TEST(PipedInputEnd, ClosesWhileTheWriterKeepsThePipeOpen) {
    const Bytes source = numberedBytes(5000);
    withPipe(source, 1 << 16, true, [&](const std::string& pipeName) {
        FileInput input(pipeName);
        Bytes target(1000);
        ASSERT_EQ(readRecords(input, target.data(), target.size()), target.size());
        EXPECT_TRUE(std::equal(target.begin(), target.end(), source.begin()));
        input.close();  // the reader thread waits for bytes that never come
    });
}

// Nothing but a regular file is read ahead; a directory fails when opened,
// as it did when read by stdio.
TEST(PipedInputEnd, DirectoryFailsAtOnce) {
    try {
        FileInput input("/");
        FAIL() << "a directory opened as input";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read /: Is a directory");
    }
}

}  // namespace
}  // namespace reelpack
