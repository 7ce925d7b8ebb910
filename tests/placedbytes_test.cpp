// A frame buffer placed as its bytes lie in the file: the bytes start at
// the file offset's place within a page, whatever the offset, and a buffer
// reserved once stays put.
#include <gtest/gtest.h>

#include <cstdint>

#include "io/placedbytes.h"

namespace reelpack {
namespace {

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
