// Reading a frame in parts: a file read out of order through readAt, which
// leaves the stream's own position where it was, and tells its size; the
// frame buffer placed as the bytes lie in the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/filelayer.h"
#include "io/placedbytes.h"
#include "testfiles.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FileInputReadAt, DeliversTheFilesBytesAndLeavesThePositionAlone) {
    testing::TempFolder folder("reelpack-readat");
    Bytes source(100000);
    std::mt19937 random(3);
    for (auto& byte : source) byte = static_cast<std::uint8_t>(random());
    const std::string name = folder.file("movie.avi");
    testing::writeFile(name, source);

    FileInput input(name);
    ASSERT_EQ(input.size(), std::optional<std::uint64_t>(source.size()));
    Bytes first(1000);
    ASSERT_EQ(input.read(first.data(), first.size()), first.size());
    struct Case {
        std::uint64_t position;
        std::size_t count;
        std::size_t delivered;
    };
    for (const Case c : {Case{0, 10, 10}, Case{4093, 70000, 70000}, Case{99990, 100, 10}, Case{100000, 5, 0},
                         Case{1u << 30, 5, 0}}) {
        Bytes target(c.count, 0xEE);
        ASSERT_EQ(input.readAt(c.position, target.data(), c.count), c.delivered) << c.position;
        for (std::size_t i = 0; i < c.delivered; ++i) ASSERT_EQ(target[i], source[c.position + i]) << c.position + i;
        for (std::size_t i = c.delivered; i < c.count; ++i) ASSERT_EQ(target[i], 0xEE) << "beyond the end";
    }
    // The stream goes on where it stood.
    Bytes next(500);
    ASSERT_EQ(input.read(next.data(), next.size()), next.size());
    EXPECT_EQ(next, Bytes(source.begin() + 1000, source.begin() + 1500));
    EXPECT_EQ(input.position(), 1500u);

    // The size is asked afresh: a file that grew tells its new size.
    source.resize(120000, 7);
    testing::writeFile(name, source);
    EXPECT_EQ(input.size(), std::optional<std::uint64_t>(120000));
}

TEST(FileInputReadAt, APipeHasNoSizeAndCannotBeReadOutOfOrder) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    {
        FileInput input("/dev/fd/" + std::to_string(ends[0]));
        EXPECT_EQ(input.size(), std::nullopt);
        std::uint8_t byte = 0;
        EXPECT_THROW(input.readAt(0, &byte, 1), FileError);
    }
    ::close(ends[0]);
}

TEST(PlacedBytesTest, BytesLieAtTheirFilePlaceWithinAPage) {
    PlacedBytes bytes;
    bytes.reserve(921600);
    const std::uint8_t* lowest = nullptr;
    const std::uint8_t* highest = nullptr;
    struct Case {
        std::uint64_t filePosition;
        std::size_t count;
    };
    for (const Case& c : {Case{0, 921600}, Case{8, 921600}, Case{2056, 4}, Case{4095, 921600}, Case{4096, 1},
                          Case{(std::uint64_t{5} << 32) + 1234, 1000}, Case{921608 * 7 + 4, 0}}) {
        std::uint8_t* target = bytes.place(c.filePosition, c.count);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(target) % PlacedBytes::kPage, c.filePosition % PlacedBytes::kPage);
        EXPECT_EQ(bytes.data(), target);
        EXPECT_EQ(bytes.size(), c.count);
        EXPECT_EQ(bytes.bytes().size(), c.count);
        for (std::size_t i = 0; i < c.count; i += 4093) target[i] = 1;  // the room is there (ASan checks)
        if (c.count > 0) target[c.count - 1] = 1;
        if (lowest == nullptr || target < lowest) lowest = target;
        if (highest == nullptr || target > highest) highest = target;
    }
    // Within the reserved room the storage never moves: every start lies in its first page.
    EXPECT_LT(highest - lowest, static_cast<std::ptrdiff_t>(PlacedBytes::kPage));
}

TEST(PlacedBytesTest, GrowsForALargerFrame) {
    PlacedBytes bytes;
    bytes.reserve(16);
    std::uint8_t* target = bytes.place(3, 100000);
    target[99999] = 7;
    EXPECT_EQ(bytes.data()[99999], 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % PlacedBytes::kPage, 3u);
}

}  // namespace
}  // namespace reelpack
