// Microsoft RLE decoder: worked examples of every code in both pixel sizes,
// the bounds it keeps on damaged data, random data inside guard bytes, and
// the project's encoder read back.
#include "codecs/msrle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../tools/aviencode.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Row = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kGuardLength = 64;

struct RleCase {
    std::string name;
    bool fourBit;
    std::int32_t width;
    std::int32_t height;
    Bytes data;
    std::vector<Row> expected;  // top row first; the picture starts as 7s
};

// Decodes into a picture of 7s between guard bytes; the guards must survive.
std::vector<Row> decodeGuarded(const Bytes& data, bool fourBit, std::int32_t width, std::int32_t height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes storage(2 * kGuardLength + pixels, kGuardByte);
    std::fill_n(storage.begin() + kGuardLength, pixels, 7);
    std::uint8_t* picture = storage.data() + kGuardLength;
    (fourBit ? decodeMsRle4 : decodeMsRle8)(data.data(), data.size(), picture, pixels, width, height);
    EXPECT_TRUE(std::all_of(storage.begin(), storage.begin() + kGuardLength, [](std::uint8_t b) { return b == kGuardByte; }));
    EXPECT_TRUE(std::all_of(storage.end() - kGuardLength, storage.end(), [](std::uint8_t b) { return b == kGuardByte; }));
    std::vector<Row> rows;
    for (std::int32_t y = 0; y < height; ++y) {
        const auto begin = storage.begin() + static_cast<std::ptrdiff_t>(kGuardLength + static_cast<std::size_t>(y * width));
        rows.emplace_back(begin, begin + width);
    }
    return rows;
}

void check(const RleCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeGuarded(c.data, c.fourBit, c.width, c.height), c.expected);
}

TEST(MsRleDecode, WorkedExamples) {
    const RleCase cases[] = {
        {"RLE8 runs and an absolute run, bottom line first",
         false, 5, 2,
         {3, 4, 2, 5, 0, 0, 0, 3, 1, 2, 3, 0, 2, 9, 0, 1},
         {{1, 2, 3, 9, 9}, {4, 4, 4, 5, 5}}},
        {"RLE8 absolute run of even length has no pad",
         false, 4, 1, {0, 4, 1, 2, 3, 4, 0, 1}, {{1, 2, 3, 4}}},
        {"RLE8 delta leaves pixels as they were",
         false, 4, 3,
         {1, 1, 0, 2, 2, 1, 1, 2, 0, 0, 2, 3, 0, 1},
         {{3, 3, 7, 7}, {7, 7, 7, 2}, {1, 7, 7, 7}}},
        {"RLE8 early end of line and of picture",
         false, 3, 3, {1, 1, 0, 0, 2, 2, 0, 1}, {{7, 7, 7}, {2, 2, 7}, {1, 7, 7}}},
        {"RLE4 runs alternate nibbles",
         true, 5, 1, {5, 0x12, 0, 1}, {{1, 2, 1, 2, 1}}},
        {"RLE4 absolute runs, high nibble first, padded to a word",
         true, 8, 1, {0, 3, 0x34, 0x50, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {{3, 4, 5, 1, 2, 3, 4, 5}}},
        {"RLE4 delta and end of line",
         true, 4, 2, {0, 2, 1, 0, 2, 0xAB, 0, 0, 1, 0xCC}, {{12, 7, 7, 7}, {7, 10, 11, 7}}},
    };
    for (const RleCase& c : cases) check(c);
}

// Damaged data: runs reaching past the line are cut at its end (their data
// still consumed); cut codes end the frame unpainted; moves past the top
// end it.
TEST(MsRleDecode, DamagedDataStaysInsideThePicture) {
    const RleCase cases[] = {
        {"RLE8 run past the line", false, 3, 2, {200, 1, 1, 2}, {{7, 7, 7}, {1, 1, 1}}},
        {"RLE8 absolute run past the line, then a code", false, 3, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9},
         {{9, 7, 7}, {1, 2, 3}}},
        {"RLE8 absolute run cut by the data", false, 4, 1, {1, 6, 0, 5, 1, 2}, {{6, 7, 7, 7}}},
        {"RLE8 last absolute run without its pad", false, 4, 1, {0, 3, 1, 2, 3}, {{1, 2, 3, 7}}},
        {"RLE8 delta cut by the data", false, 4, 2, {1, 6, 0, 2, 1}, {{7, 7, 7, 7}, {6, 7, 7, 7}}},
        {"RLE8 delta past the top", false, 2, 2, {0, 2, 0, 2, 1, 9}, {{7, 7}, {7, 7}}},
        {"RLE8 delta past the right, then a run", false, 2, 2, {0, 2, 250, 0, 2, 9, 0, 0, 1, 4}, {{4, 7}, {7, 7}}},
        {"RLE8 end of line past the top", false, 2, 1, {0, 0, 2, 9}, {{7, 7}}},
        {"RLE8 lone escape byte", false, 2, 1, {0}, {{7, 7}}},
        {"RLE4 run past the line", true, 3, 1, {255, 0x12}, {{1, 2, 1}}},
        {"RLE4 absolute run past the line", true, 2, 2, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 1, 0x99}, {{9, 7}, {1, 2}}},
        {"RLE4 absolute run cut by the data", true, 4, 1, {0, 6, 0x12, 0x34}, {{7, 7, 7, 7}}},
    };
    for (const RleCase& c : cases) check(c);
}

TEST(MsRleDecode, UnusableArgumentsChangeNothing) {
    const Bytes data = {4, 1, 4, 1, 4, 1};
    for (const auto& [width, height, length] : {std::tuple{0, 4, 64}, {4, 0, 64}, {-4, 4, 64}, {4, -4, 64}, {8, 8, 63}, {8, 0x7FFFFFFF, 64}}) {
        Bytes picture(64, 7);
        decodeMsRle8(data.data(), data.size(), picture.data(), static_cast<std::size_t>(length), width, height);
        decodeMsRle4(data.data(), data.size(), picture.data(), static_cast<std::size_t>(length), width, height);
        EXPECT_EQ(picture, Bytes(64, 7)) << width << " x " << height;
    }
}

// Random bytes and random well-formed codes with random cuts: the guards
// must hold (the sanitizer build checks every access besides).
TEST(MsRleDecode, RandomDataStaysInsideThePicture) {
    std::mt19937 random(17u);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int run = 0; run < 4000; ++run) {
        Bytes data(std::uniform_int_distribution<std::size_t>(0, 200)(random));
        for (auto& value : data) {
            const int kind = byte(random);
            value = static_cast<std::uint8_t>(kind < 80 ? kind % 3 : byte(random));
        }
        const std::int32_t width = std::uniform_int_distribution<std::int32_t>(1, 20)(random);
        const std::int32_t height = std::uniform_int_distribution<std::int32_t>(1, 12)(random);
        decodeGuarded(data, run % 2 == 0, width, height);
        ASSERT_FALSE(::testing::Test::HasFailure()) << "run " << run;
    }
}

// The project's encoder, read back: whole pictures and changes to the one
// before, in both pixel sizes.
TEST(MsRleDecode, EncodedPicturesReadBackExactly) {
    std::mt19937 random(2024u);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int run = 0; run < 300; ++run) {
        const bool fourBit = run % 2 == 1;
        const std::size_t width = std::uniform_int_distribution<std::size_t>(1, 600)(random);
        const std::size_t height = std::uniform_int_distribution<std::size_t>(1, 9)(random);
        const int colours = fourBit ? 16 : std::uniform_int_distribution<int>(2, 256)(random);
        const int runLength = std::uniform_int_distribution<int>(1, 40)(random);
        Bytes previous(width * height);
        Bytes picture(width * height);
        for (std::size_t i = 0; i < picture.size(); ++i) {
            previous[i] = static_cast<std::uint8_t>((i / static_cast<std::size_t>(runLength)) % static_cast<std::size_t>(colours));
            picture[i] = byte(random) < 60 ? static_cast<std::uint8_t>(byte(random) % colours) : previous[i];
        }
        for (const std::uint8_t* before : {static_cast<const std::uint8_t*>(nullptr), static_cast<const std::uint8_t*>(previous.data())}) {
            const Bytes data = fourBit ? aviencode::encodeRle4(picture.data(), before, width, height)
                                       : aviencode::encodeRle8(picture.data(), before, width, height);
            Bytes decoded = previous;
            (fourBit ? decodeMsRle4 : decodeMsRle8)(data.data(), data.size(), decoded.data(), decoded.size(),
                                                     static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
            ASSERT_EQ(decoded, picture) << "run " << run << ", " << width << " x " << height << (before ? ", changes" : ", whole");
        }
    }
}



}  // namespace
}  // namespace reelpack
