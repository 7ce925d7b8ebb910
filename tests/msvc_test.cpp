// Microsoft Video 1 decoder: worked examples, the bounds the decoder keeps on
// damaged data and odd heights, and a randomised comparison with a plain
// pixel-by-pixel model.
#include "codecs/msvc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "colour/palette.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Row = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuardByte = 0xA5;  // no colour the cases below paint

// A width x height picture inside a bigger buffer whose bytes before and
// after the picture must survive every decode.  The leading guard is deeper
// than the three rows a clipped top block would reach above row 0.
class GuardedPicture {
public:
    GuardedPicture(std::int32_t width, std::int32_t height, std::uint8_t fill)
        : width_(width),
          height_(height),
          guardLength_(4 * static_cast<std::size_t>(width) + 64),
          storage_(2 * guardLength_ + pixelCount(), kGuardByte) {
        std::fill_n(pixels(), pixelCount(), fill);
    }

    void decode(const Bytes& data) {
        decodeMsvc(data.data(), data.size(), pixels(), pixelCount(), width_, height_);
    }
    void decode8(const Bytes& data) {
        decodeMsvc8(data.data(), data.size(), pixels(), pixelCount(), width_, height_);
    }

    std::uint8_t* pixels() { return storage_.data() + guardLength_; }
    std::size_t pixelCount() const {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }

    std::vector<Row> rows() const {
        std::vector<Row> result;
        for (std::int32_t r = 0; r < height_; ++r) {
            const auto begin = storage_.begin() + static_cast<std::ptrdiff_t>(guardLength_) +
                               static_cast<std::ptrdiff_t>(r) * width_;
            result.emplace_back(begin, begin + width_);
        }
        return result;
    }

    bool guardsIntact() const {
        const auto isGuard = [](std::uint8_t byte) { return byte == kGuardByte; };
        const auto pictureBegin = storage_.begin() + static_cast<std::ptrdiff_t>(guardLength_);
        const auto pictureEnd = pictureBegin + static_cast<std::ptrdiff_t>(pixelCount());
        return std::all_of(storage_.begin(), pictureBegin, isGuard) &&
               std::all_of(pictureEnd, storage_.end(), isGuard);
    }

    const Bytes& storage() const { return storage_; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::size_t guardLength_;
    Bytes storage_;
};

// ---------------------------------------------------------------- colours

TEST(MsvcColour, MapsColourWordsToThreeThreeTwo) {
    struct Case {
        std::uint16_t colour;
        std::uint8_t index;
    };
    const Case cases[] = {
        {0x7C00, 224}, {0xFC00, 224}, {0x001F, 3},   {0x03E0, 28},  {0x83E0, 28},
        {0x0000, 0},   {0x8000, 0},   {0x7FFF, 255}, {0xFFFF, 255}, {0x4210, 146},
        {0x7FE0, 252}, {0x7C1F, 227},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rgb555To332(c.colour), c.index) << "colour word 0x" << std::hex << c.colour;
    }
}

// Every colour word must land on the same index as the 24-bit path gives the
// colour with its five-bit channels widened to eight, bit 15 ignored.
TEST(MsvcColour, AgreesWithTheTwentyFourBitReduction) {
    for (std::uint32_t colour = 0; colour <= 0xFFFF; ++colour) {
        const auto red = static_cast<std::uint8_t>(((colour >> 10) & 31u) << 3);
        const auto green = static_cast<std::uint8_t>(((colour >> 5) & 31u) << 3);
        const auto blue = static_cast<std::uint8_t>((colour & 31u) << 3);
        ASSERT_EQ(rgb555To332(static_cast<std::uint16_t>(colour)), rgbTo332(red, green, blue))
            << "colour word 0x" << std::hex << colour;
    }
}

// ---------------------------------------------------------------- painting operations

TEST(MsvcPainting, OperationsWriteTheirRowsAndNothingElse) {
    // 8 x 6 picture of 85, stride 8; paint around row 2..5, column 4.
    const std::size_t width = 8;
    Bytes picture(width * 6, 85);

    fillBlock(picture.data(), 2 * width + 4, 24, width);
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t c = 0; c < width; ++c) {
            const bool inBlock = r >= 2 && c >= 4;
            EXPECT_EQ(picture[r * width + c], inBlock ? 24 : 85) << "row " << r << " col " << c;
        }
    }

    // Flag 0x1E: bits 1-3 set in the lower row, bit 4 (leftmost) in the row above.
    std::fill(picture.begin(), picture.end(), 85);
    paintTwoColourHalf(picture.data(), 3 * width, 0x1E, 0x001F, 0x7C00, width);
    EXPECT_EQ(Row(picture.begin() + 2 * width, picture.begin() + 2 * width + 4),
              (Row{224, 3, 3, 3}));
    EXPECT_EQ(Row(picture.begin() + 3 * width, picture.begin() + 3 * width + 4),
              (Row{3, 224, 224, 224}));
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 85),
              static_cast<std::ptrdiff_t>(picture.size() - 8));

    // Flag 0x96: lower row bits 1, 2; upper row bits 4 and 7 (columns 0 and 3).
    std::fill(picture.begin(), picture.end(), 85);
    paintEightColourHalf(picture.data(), 5 * width + 4, 0x96, /*clearLeft*/ 0x0000,
                         /*clearRight*/ 0x001F, /*setLeft*/ 0x7C00, /*setRight*/ 0x03E0, width);
    EXPECT_EQ(Row(picture.begin() + 4 * width + 4, picture.begin() + 5 * width),
              (Row{224, 0, 3, 28}));
    EXPECT_EQ(Row(picture.begin() + 5 * width + 4, picture.begin() + 6 * width),
              (Row{0, 224, 28, 3}));
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 85),
              static_cast<std::ptrdiff_t>(picture.size() - 8));
}

// ---------------------------------------------------------------- decoding

struct DecodeCase {
    std::string name;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t fill;
    Bytes data;
    std::vector<Row> expected;  // the whole picture, top row first
};

void checkDecode(const DecodeCase& c) {
    SCOPED_TRACE(c.name);
    GuardedPicture picture(c.width, c.height, c.fill);
    picture.decode(c.data);
    EXPECT_EQ(picture.rows(), c.expected);
    EXPECT_TRUE(picture.guardsIntact());
}

TEST(MsvcDecode, WorkedExamples) {
    const DecodeCase cases[] = {
        {"two-colour block then solid block, frame ends at the top",
         8,
         4,
         0,
         {0x01, 0x70, 0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x83},
         {{224, 224, 224, 3, 28, 28, 28, 28},
          {3, 3, 3, 3, 28, 28, 28, 28},
          {3, 3, 3, 3, 28, 28, 28, 28},
          {224, 3, 3, 3, 28, 28, 28, 28}}},
        {"skip, eight-colour block, skip of the top block row",
         8,
         8,
         85,
         {0x01, 0x84, 0x25, 0x49, 0x00, 0xFC, 0x00, 0x00, 0xE0, 0x03, 0x1F,
          0x00, 0xFF, 0x7F, 0x10, 0x42, 0xE0, 0x7F, 0x1F, 0x7C, 0x02, 0x84},
         {{85, 85, 85, 85, 85, 85, 85, 85},
          {85, 85, 85, 85, 85, 85, 85, 85},
          {85, 85, 85, 85, 85, 85, 85, 85},
          {85, 85, 85, 85, 85, 85, 85, 85},
          {85, 85, 85, 85, 146, 146, 252, 227},
          {85, 85, 85, 85, 255, 146, 227, 252},
          {85, 85, 85, 85, 0, 224, 3, 3},
          {85, 85, 85, 85, 224, 0, 28, 3}}},
    };
    for (const DecodeCase& c : cases) {
        checkDecode(c);
    }
}

TEST(MsvcDecode, SingleCodes) {
    const Row solid28 = {28, 28, 28, 28};
    const std::vector<Row> all28 = {solid28, solid28, solid28, solid28};
    const DecodeCase cases[] = {
        {"two-colour, all flags but the top-right set",
         4,
         4,
         0,
         {0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00},
         {{224, 224, 224, 3}, {224, 224, 224, 224}, {224, 224, 224, 224}, {224, 224, 224, 224}}},
        {"eight-colour, quadrant pairs",
         4,
         4,
         0,
         {0xFF, 0x7F, 0x00, 0xFC, 0x00, 0x00, 0xE0, 0x03, 0x1F,
          0x00, 0xFF, 0x7F, 0x10, 0x42, 0xE0, 0x7F, 0x1F, 0x7C},
         {{255, 255, 252, 227}, {255, 255, 252, 252}, {224, 224, 28, 28}, {224, 224, 28, 28}}},
        {"skip of 0 moves nothing", 4, 4, 0, {0x00, 0x84, 0xE0, 0x83}, all28},
        {"solid 00 80", 4, 4, 85, {0x00, 0x80}, std::vector<Row>(4, Row(4, 0))},
        {"solid FF FF", 4, 4, 85, {0xFF, 0xFF}, std::vector<Row>(4, Row(4, 255))},
        {"solid 00 88", 4, 4, 85, {0x00, 0x88}, std::vector<Row>(4, Row(4, 0))},
        {"solid 00 83", 4, 4, 85, {0x00, 0x83}, std::vector<Row>(4, Row(4, 24))},
    };
    for (const DecodeCase& c : cases) {
        checkDecode(c);
    }
}

// Once the block rows pass the top of the picture nothing more is read: the
// trailing bytes here would make a whole two-colour block, and painting it
// would land in the guard above the picture.
TEST(MsvcDecode, FrameEndsWhenThePictureIsComplete) {
    const Row solid28 = {28, 28, 28, 28};
    const std::vector<Row> all28 = {solid28, solid28, solid28, solid28};
    const DecodeCase cases[] = {
        {"closing 00 00", 4, 4, 0, {0xE0, 0x83, 0x00, 0x00}, all28},
        {"closing 00 00 followed by colour words",
         4,
         4,
         0,
         {0xE0, 0x83, 0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00},
         all28},
        {"closing lone byte", 4, 4, 0, {0xE0, 0x83, 0x00}, all28},
        {"skip past the last block, then a solid", 8, 4, 85,
         {0xFF, 0x87, 0xE0, 0x83}, std::vector<Row>(4, Row(8, 85))},
    };
    for (const DecodeCase& c : cases) {
        checkDecode(c);
    }
}

TEST(MsvcDecode, SkipsKeepPixelsAndMoveAcrossBlockRows) {
    const Row unchanged8(8, 85);
    const Row rightBlock28 = {85, 85, 85, 85, 28, 28, 28, 28};
    const Row leftBlock28 = {28, 28, 28, 28, 85, 85, 85, 85};
    const DecodeCase cases[] = {
        {"data end after the left block", 8, 4, 85, {0xE0, 0x83},
         std::vector<Row>(4, leftBlock28)},
        {"skip of 1023 blocks", 8, 4, 85, {0xFF, 0x87}, std::vector<Row>(4, unchanged8)},
        {"skip of 256 blocks", 8, 8, 85, {0x00, 0x85}, std::vector<Row>(8, unchanged8)},
        {"skip of 3 blocks crosses a block row",
         8,
         8,
         85,
         {0x03, 0x84, 0xE0, 0x83},
         {rightBlock28, rightBlock28, rightBlock28, rightBlock28, unchanged8, unchanged8,
          unchanged8, unchanged8}},
    };
    for (const DecodeCase& c : cases) {
        checkDecode(c);
    }
}

// Empty data (a dropped frame) and codes cut off by the end of the data end
// the frame; the cut block is not painted, what came before it stays.
TEST(MsvcDecode, DataEndingInsideACodeEndsTheFrameUnpainted) {
    const Row unchanged8(8, 85);
    const Row leftBlock28 = {28, 28, 28, 28, 85, 85, 85, 85};
    const std::vector<Row> untouched(4, unchanged8);
    const std::vector<Row> leftOnly(4, leftBlock28);
    const Bytes eightColourCut = {0x25, 0x49, 0x00, 0xFC, 0x00, 0x00, 0xE0,
                                  0x03, 0x1F, 0x00, 0xFF, 0x7F};  // 10 of 16 colour bytes
    Bytes afterSolid = {0xE0, 0x83};
    afterSolid.insert(afterSolid.end(), eightColourCut.begin(), eightColourCut.end());

    const DecodeCase cases[] = {
        {"empty data", 8, 4, 85, {}, untouched},
        {"one byte", 8, 4, 85, {0xE0}, untouched},
        {"two-colour cut after its flag word", 8, 4, 85, {0x01, 0x70}, untouched},
        {"two-colour cut inside its colour words", 8, 4, 85, {0x01, 0x70, 0x00, 0x7C, 0x1F},
         untouched},
        {"eight-colour cut after 10 colour bytes", 8, 4, 85, eightColourCut, untouched},
        {"solid, then a lone byte", 8, 4, 85, {0xE0, 0x83, 0x01}, leftOnly},
        {"solid, then a two-colour cut after its flag word", 8, 4, 85,
         {0xE0, 0x83, 0x01, 0x70}, leftOnly},
        {"solid, then an eight-colour cut after 10 colour bytes", 8, 4, 85, afterSolid,
         leftOnly},
    };
    for (const DecodeCase& c : cases) {
        checkDecode(c);
    }
}

// With a height that is no multiple of 4 the top block row reaches above
// row 0: its rows inside the picture are painted, the rest are dropped.
TEST(MsvcDecode, TopBlockRowIsClippedAtRowZero) {
    struct Kind {
        std::string name;
        Bytes code;
        std::vector<Row> blockRows;  // the block's rows, top to bottom
    };
    const Kind kinds[] = {
        {"solid", {0xE0, 0x83}, std::vector<Row>(4, Row{28, 28, 28, 28})},
        // F = 0x1248: one set bit per row, a diagonal, so each row differs.
        {"two-colour",
         {0x48, 0x12, 0x00, 0x7C, 0x1F, 0x00},
         {{224, 3, 3, 3}, {3, 224, 3, 3}, {3, 3, 224, 3}, {3, 3, 3, 224}}},
        {"eight-colour",
         {0x25, 0x49, 0x00, 0xFC, 0x00, 0x00, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0x10, 0x42,
          0xE0, 0x7F, 0x1F, 0x7C},
         {{146, 146, 252, 227}, {255, 146, 227, 252}, {0, 224, 3, 3}, {224, 0, 28, 3}}},
    };
    const Bytes firstBlockSolid24 = {0x00, 0x83};
    const Row solid24 = {24, 24, 24, 24};
    // A trailing whole solid code: were the frame not ended, it would land
    // above the picture.
    const Bytes trailingSolid = {0xFF, 0xFF};

    for (const Kind& kind : kinds) {
        // Height 2: the only block row is the clipped one; its lower two rows show.
        Bytes data = kind.code;
        data.insert(data.end(), trailingSolid.begin(), trailingSolid.end());
        checkDecode({kind.name + ", height 2", 4, 2, 85, data,
                     {kind.blockRows[2], kind.blockRows[3]}});

        // Height 6: a whole block row (rows 2-5), then the clipped one (rows 0-1).
        data = firstBlockSolid24;
        data.insert(data.end(), kind.code.begin(), kind.code.end());
        data.insert(data.end(), trailingSolid.begin(), trailingSolid.end());
        checkDecode({kind.name + ", height 6", 4, 6, 85, data,
                     {kind.blockRows[2], kind.blockRows[3], solid24, solid24, solid24, solid24}});
    }
}

// Arguments the decoder cannot walk safely leave every byte as it was.
TEST(MsvcDecode, UnusableArgumentsChangeNothing) {
    struct Case {
        std::string name;
        std::int32_t width;
        std::int32_t height;
        std::size_t pictureLength;
    };
    const Case cases[] = {
        {"width 0", 0, 4, 64},
        {"height 0", 8, 0, 64},
        {"negative width", -8, 4, 64},
        {"negative height", 8, -4, 64},
        {"width narrower than a block", 3, 4, 64},
        {"picture shorter than width x height", 8, 4, 31},
        {"huge height", 8, 0x7FFFFFFF, 64},
    };
    const Bytes data = {0xE0, 0x83, 0xE0, 0x83, 0xE0, 0x83, 0xE0, 0x83};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(64, 85);
        decodeMsvc(data.data(), data.size(), buffer.data(), c.pictureLength, c.width, c.height);
        EXPECT_EQ(buffer, Bytes(64, 85));
    }
}

// A width that is no multiple of 4: a block row holds width / 4 blocks (as
// ffmpeg reads such a movie), so the next code starts the block row above,
// and the columns right of the blocks are never painted.
TEST(MsvcDecode, WidthNoMultipleOfFourPaintsWholeBlocksOnly) {
    const std::int32_t width = 6, height = 8;
    // Two solid blocks: green, then blue (bit 15 set, red never 1).
    const Bytes data = {0xE0, 0x83, 0x1F, 0x80};
    Bytes picture(static_cast<std::size_t>(width * height), 85);
    decodeMsvc(data.data(), data.size(), picture.data(), picture.size(), width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t expected = x >= 4 ? 85 : y >= 4 ? 0x1C : 0x03;  // bottom block first
            EXPECT_EQ(picture[static_cast<std::size_t>(y * width + x)], expected) << x << ", " << y;
        }
    }
}

// ---------------------------------------------------------------- random data

// The decoding steps written out pixel by pixel, with the colour taken from
// the 24-bit reduction: an independent reading to compare the decoder with.
void modelDecode(const Bytes& data, Bytes& picture, std::size_t pictureOffset, std::int32_t width,
                 std::int32_t height) {
    const auto colourIndex = [](std::uint16_t colour) {
        return rgbTo332(static_cast<std::uint8_t>(((colour >> 10) & 31u) << 3),
                        static_cast<std::uint8_t>(((colour >> 5) & 31u) << 3),
                        static_cast<std::uint8_t>((colour & 31u) << 3));
    };
    const auto word = [&data](std::size_t at) {
        return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
    };
    std::int64_t x = 0;
    std::int64_t y = height - 1;
    const auto advance = [&] {
        x += 4;
        if (x >= width) {
            x = 0;
            y -= 4;
        }
    };
    // Flag bit k: k / 4 rows up from the bottom row, k % 4 columns right.
    const auto put = [&](int bit, std::uint8_t index) {
        const std::int64_t row = y - bit / 4;
        if (row >= 0) {
            picture[pictureOffset + static_cast<std::size_t>(row * width + x + bit % 4)] = index;
        }
    };
    const std::size_t n = data.size();
    std::size_t p = 0;
    while (p < n && y >= 0) {
        if (n - p < 2) {
            return;
        }
        const unsigned a = data[p];
        const unsigned b = data[p + 1];
        p += 2;
        const unsigned flags = a | (b << 8);
        if (b >= 0x84 && b <= 0x87) {
            for (unsigned i = 0; i < (b - 0x84) * 256 + a; ++i) {
                advance();
            }
            continue;
        }
        if (b >= 0x80) {
            for (int bit = 0; bit < 16; ++bit) {
                put(bit, colourIndex(static_cast<std::uint16_t>(flags)));
            }
        } else if (n - p < 2 || ((word(p) & 0x8000) == 0 && n - p < 4) ||
                   ((word(p) & 0x8000) != 0 && n - p < 16)) {
            return;
        } else if ((word(p) & 0x8000) == 0) {
            for (int bit = 0; bit < 16; ++bit) {
                put(bit, colourIndex(word((flags >> bit) & 1u ? p : p + 2)));
            }
            p += 4;
        } else {
            for (int bit = 0; bit < 16; ++bit) {
                // Pair: c0/c1 lower left, c2/c3 lower right, c4/c5, c6/c7 upper.
                const std::size_t pair = (bit >= 8 ? 4u : 0u) + (bit % 4 >= 2 ? 2u : 0u);
                const std::size_t colour = (flags >> bit) & 1u ? pair : pair + 1;
                put(bit, colourIndex(word(p + 2 * colour)));
            }
            p += 16;
        }
        advance();
    }
}

// Random frames: whole codes of every kind with short skips and a random
// cut, or plain random bytes.
Bytes randomFrame(std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> choice(0, 9);
    Bytes data;
    if (choice(random) < 3) {
        data.resize(std::uniform_int_distribution<std::size_t>(0, 300)(random));
        for (auto& value : data) {
            value = static_cast<std::uint8_t>(byte(random));
        }
        return data;
    }
    const int codes = std::uniform_int_distribution<int>(0, 120)(random);
    for (int i = 0; i < codes; ++i) {
        const int kind = choice(random);
        if (kind < 2) {  // skip of a few blocks
            data.push_back(static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 6)(random)));
            data.push_back(0x84);
        } else if (kind < 4) {  // solid
            data.push_back(static_cast<std::uint8_t>(byte(random)));
            data.push_back(static_cast<std::uint8_t>(byte(random) | 0x80));
        } else {  // two- or eight-colour, by bit 15 of the first colour word
            data.push_back(static_cast<std::uint8_t>(byte(random)));
            data.push_back(static_cast<std::uint8_t>(byte(random) & 0x7F));
            const bool eightColours = kind >= 7;
            const std::size_t firstColourHigh = data.size() + 1;
            for (int c = 0; c < (eightColours ? 16 : 4); ++c) {
                data.push_back(static_cast<std::uint8_t>(byte(random)));
            }
            data[firstColourHigh] = static_cast<std::uint8_t>(
                eightColours ? data[firstColourHigh] | 0x80 : data[firstColourHigh] & 0x7F);
        }
    }
    data.resize(std::uniform_int_distribution<std::size_t>(0, data.size())(random));
    return data;
}

TEST(MsvcDecode, RandomFramesMatchThePixelModelAndStayInBounds) {
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> blockColumns(1, 10);
    std::uniform_int_distribution<int> heights(1, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int run = 0; run < 4000; ++run) {
        const std::int32_t width = 4 * blockColumns(random);
        const std::int32_t height = heights(random);
        GuardedPicture picture(width, height, 0);
        for (std::size_t i = 0; i < picture.pixelCount(); ++i) {
            picture.pixels()[i] = static_cast<std::uint8_t>(byte(random));
        }
        Bytes expected = picture.storage();
        const Bytes data = randomFrame(random);

        picture.decode(data);
        modelDecode(data, expected, static_cast<std::size_t>(picture.pixels() - picture.storage().data()),
                    width, height);

        ASSERT_TRUE(picture.guardsIntact()) << "run " << run << ", " << width << " x " << height;
        ASSERT_EQ(picture.storage(), expected) << "run " << run << ", " << width << " x " << height;
    }
}

// ---------------------------------------------------------------- 8-bit form

void checkDecode8(const DecodeCase& c) {
    SCOPED_TRACE(c.name);
    GuardedPicture picture(c.width, c.height, c.fill);
    picture.decode8(c.data);
    EXPECT_EQ(picture.rows(), c.expected);
    EXPECT_TRUE(picture.guardsIntact());
}

TEST(Msvc8Decode, CodesByTheirSecondByte) {
    const auto solid = [](std::uint8_t index) { return std::vector<Row>(4, Row(4, index)); };
    const DecodeCase cases[] = {
        {"solid 80", 4, 4, 85, {0x11, 0x80}, solid(0x11)},
        {"solid 83", 4, 4, 85, {0x12, 0x83}, solid(0x12)},
        {"solid 88", 4, 4, 85, {0x13, 0x88}, solid(0x13)},
        {"solid 8F", 4, 4, 85, {0x14, 0x8F}, solid(0x14)},
        // Flag word 0x1248: one set bit a row, left to right from the bottom.
        {"two indexes, set then clear", 4, 4, 85, {0x48, 0x12, 9, 2},
         {{9, 2, 2, 2}, {2, 9, 2, 2}, {2, 2, 9, 2}, {2, 2, 2, 9}}},
        // Flag word 0x96A5 (b >= 0x90): rows from the bottom 0x5, 0xA, 0x6, 0x9.
        {"eight indexes, a set and a clear per quarter", 4, 4, 85,
         {0xA5, 0x96, 1, 2, 3, 4, 5, 6, 7, 8},
         {{5, 6, 8, 7}, {6, 5, 7, 8}, {2, 1, 4, 3}, {1, 2, 3, 4}}},
        {"skip, then solid", 8, 4, 85, {0x01, 0x84, 0x20, 0x80},
         {{85, 85, 85, 85, 32, 32, 32, 32}, {85, 85, 85, 85, 32, 32, 32, 32},
          {85, 85, 85, 85, 32, 32, 32, 32}, {85, 85, 85, 85, 32, 32, 32, 32}}},
        {"two-index code cut after one index", 4, 4, 85, {0x48, 0x12, 9}, solid(85)},
        {"eight-index code cut after seven", 4, 4, 85, {0xA5, 0x96, 1, 2, 3, 4, 5, 6, 7}, solid(85)},
        {"solid, then codes past the picture", 4, 4, 85, {0x21, 0x80, 0x22, 0x80, 0x48, 0x12, 9, 2}, solid(0x21)},
        {"skip past the picture, then a solid", 4, 4, 85, {0xFF, 0x87, 0x23, 0x80}, solid(85)},
    };
    for (const DecodeCase& c : cases) {
        checkDecode8(c);
    }
}

// Heights that are no multiple of 4 clip the top block row as the 16-bit
// form does.
TEST(Msvc8Decode, TopBlockRowIsClippedAtRowZero) {
    checkDecode8({"height 6", 4, 6, 85, {0x01, 0x80, 0x48, 0x12, 9, 2, 0x05, 0x80},
                  {{2, 2, 9, 2}, {2, 2, 2, 9}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}});
}

// The 8-bit codes read pixel by pixel: an independent reading to compare
// the decoder with.
void modelDecode8(const Bytes& data, Bytes& picture, std::size_t pictureOffset, std::int32_t width,
                  std::int32_t height) {
    std::int64_t x = 0;
    std::int64_t y = height - 1;
    // Flag bit k: k / 4 rows up from the bottom row, k % 4 columns right.
    const auto put = [&](int bit, std::uint8_t index) {
        const std::int64_t row = y - bit / 4;
        if (row >= 0) {
            picture[pictureOffset + static_cast<std::size_t>(row * width + x + bit % 4)] = index;
        }
    };
    const std::size_t n = data.size();
    std::size_t p = 0;
    while (p < n && y >= 0) {
        if (n - p < 2) {
            return;
        }
        const unsigned a = data[p];
        const unsigned b = data[p + 1];
        p += 2;
        const unsigned flags = a | (b << 8);
        std::size_t blocks = 1;
        if (b >= 0x84 && b <= 0x87) {
            blocks = (b - 0x84) * 256 + a;
        } else if (b < 0x80) {
            if (n - p < 2) {
                return;
            }
            for (int bit = 0; bit < 16; ++bit) {
                put(bit, data[(flags >> bit) & 1u ? p : p + 1]);
            }
            p += 2;
        } else if (b >= 0x90) {
            if (n - p < 8) {
                return;
            }
            for (int bit = 0; bit < 16; ++bit) {
                // Quarter: lower left 0, lower right 1, upper left 2, upper right 3.
                const std::size_t quarter = (bit >= 8 ? 2u : 0u) + (bit % 4 >= 2 ? 1u : 0u);
                put(bit, data[p + 2 * quarter + ((flags >> bit) & 1u ? 0 : 1)]);
            }
            p += 8;
        } else {
            for (int bit = 0; bit < 16; ++bit) {
                put(bit, static_cast<std::uint8_t>(a));
            }
        }
        for (std::size_t i = 0; i < blocks; ++i) {
            x += 4;
            if (x >= width) {
                x = 0;
                y -= 4;
            }
        }
    }
}

TEST(Msvc8Decode, RandomFramesMatchThePixelModelAndStayInBounds) {
    std::mt19937 random(88u);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int run = 0; run < 4000; ++run) {
        const std::int32_t width = 4 * std::uniform_int_distribution<std::int32_t>(1, 8)(random);
        const std::int32_t height = std::uniform_int_distribution<std::int32_t>(1, 30)(random);
        Bytes data(std::uniform_int_distribution<std::size_t>(0, 300)(random));
        for (auto& value : data) {
            value = static_cast<std::uint8_t>(byte(random));
        }
        // Mostly short skips rather than the long ones random bytes give.
        for (std::size_t i = 1; i < data.size(); i += 2) {
            if (data[i] >= 0x85 && data[i] <= 0x87 && byte(random) < 200) {
                data[i] = 0x84;
                data[i - 1] %= 8;
            }
        }
        GuardedPicture picture(width, height, 0);
        for (std::size_t i = 0; i < picture.pixelCount(); ++i) {
            picture.pixels()[i] = static_cast<std::uint8_t>(byte(random));
        }
        Bytes expected = picture.storage();
        picture.decode8(data);
        modelDecode8(data, expected, static_cast<std::size_t>(picture.pixels() - picture.storage().data()), width,
                     height);
        ASSERT_TRUE(picture.guardsIntact()) << "run " << run << ", " << width << " x " << height;
        ASSERT_EQ(picture.storage(), expected) << "run " << run << ", " << width << " x " << height;
    }
}

}  // namespace
}  // namespace reelpack
