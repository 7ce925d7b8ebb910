// The table of colours met lately, in front of a nearest search.
#include "colour/recententries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace reelpack {
namespace {

// A stand-in search: an entry made from the colour, counting its calls.
struct CountingSearch {
    std::map<std::uint32_t, int> asked;
    std::uint8_t operator()(std::uint32_t colour) {
        ++asked[colour];
        return static_cast<std::uint8_t>(((colour * 7u) >> 5 ^ colour) + 1);  // never 0 for colour 0
    }
};

std::vector<std::uint8_t> rowOf(const std::vector<std::uint32_t>& colours) {
    std::vector<std::uint8_t> row;
    for (const std::uint32_t colour : colours) {
        row.push_back(static_cast<std::uint8_t>(colour));
        row.push_back(static_cast<std::uint8_t>(colour >> 8));
        row.push_back(static_cast<std::uint8_t>(colour >> 16));
    }
    return row;
}

// Every pixel gets the search's entry, whatever the table held: colours 0
// and 1 first (the empty table's slots hold those), colours met again,
// and far more colours than slots, so that slots are taken over.
TEST(RecentEntriesTest, GivesTheSearchesEntryForEveryPixel) {
    std::mt19937 random(3);
    std::vector<std::uint32_t> colours = {0, 1, 0, 1, 0xFFFFFF, 0};
    const auto distinct = static_cast<std::uint32_t>(4 * RecentEntries::kSlotCount);
    for (int i = 0; i < 1000000; ++i) colours.push_back(random() % distinct * 419u & 0xFFFFFFu);
    const std::vector<std::uint8_t> row = rowOf(colours);
    CountingSearch search, plain;
    RecentEntries recent;
    std::vector<std::uint8_t> entries(colours.size());
    for (std::size_t start = 0; start < colours.size(); start += 37) {
        const std::size_t count = std::min<std::size_t>(37, colours.size() - start);
        recent.convertRow(row.data() + 3 * start, entries.data() + start, count, [&](std::uint32_t c) { return search(c); });
    }
    for (std::size_t i = 0; i < colours.size(); ++i) ASSERT_EQ(entries[i], plain(colours[i])) << i;
    // Slots were taken over: some colours were asked for again.
    EXPECT_TRUE(std::any_of(search.asked.begin(), search.asked.end(), [](const auto& c) { return c.second > 1; }));
}

// A colour met before is not asked for again while its slot holds it; a
// run of one colour is asked for once.
TEST(RecentEntriesTest, AsksForEachColourOnceWhileItIsKept) {
    const std::vector<std::uint32_t> colours = {0x102030, 0x102030, 0x102030, 0x405060, 0x102030, 0x405060, 0x000000};
    const std::vector<std::uint8_t> row = rowOf(colours);
    CountingSearch search;
    RecentEntries recent;
    std::vector<std::uint8_t> entries(colours.size());
    for (int pass = 0; pass < 3; ++pass) {
        recent.convertRow(row.data(), entries.data(), colours.size(), [&](std::uint32_t c) { return search(c); });
    }
    EXPECT_EQ(search.asked, (std::map<std::uint32_t, int>{{0x000000, 1}, {0x102030, 1}, {0x405060, 1}}));
}

}  // namespace
}  // namespace reelpack
