// The BYTE_RUN bodies of "-delta" files: repeat and literal packets, at most
// 255 packets a line, checked against the tests' own decoder
// (tests/support/flcplay), written from the body layout alone.
#include "flc/byterun.h"
#include "flc/byterunleast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flcplay.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the decoder ----

using testing::DecodedByteRun;

// Reads the body with the tests' BYTE_RUN decoder (tests/support/flcplay),
// written from the body layout alone, as a player that trusts nothing:
// every packet inside the body and the line, repeats of 1..127, literals of
// 1..128 (as the format allows), nothing after the last line, and here also
// a count byte that is the line's number of packets (0 only for a line of
// more than 255); and no literal of 128, which GStreamer cannot read.
// Whether a line of the body holds a literal of 128 pixels (count byte -128).
bool literalOf128(const Bytes& body, std::int32_t height) {
    std::size_t at = 0;
    for (std::int32_t line = 0; line < height && at < body.size(); ++line) {
        const std::size_t packets = body[at++];
        // A count byte of 0 (more than 255 packets) cannot be walked by count.
        if (packets == 0) return false;
        for (std::size_t packet = 0; packet < packets && at < body.size(); ++packet) {
            const auto count = static_cast<std::int8_t>(body[at++]);
            if (count == -128) return true;
            at += count < 0 ? static_cast<std::size_t>(-count) : 1;
        }
    }
    return false;
}

DecodedByteRun decodeBody(const Bytes& body, std::int32_t width, std::int32_t height) {
    DecodedByteRun decoded =
        testing::decodeByteRun(body, static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    if (decoded.problem.empty()) decoded.problem = testing::countByteProblem(decoded.lines);
    if (decoded.problem.empty() && literalOf128(body, height)) decoded.problem = "a literal of 128 pixels";
    return decoded;
}

// The fewest bytes any coding of the line can take, packets unlimited:
// every packet end against every packet start within reach.
std::size_t fewestBytes(const std::uint8_t* line, std::int32_t width) {
    std::vector<std::size_t> least(static_cast<std::size_t>(width) + 1, SIZE_MAX);
    least[0] = 0;
    for (std::int32_t end = 1; end <= width; ++end) {
        for (std::int32_t start = std::max(0, end - 127); start < end; ++start) {
            least[end] = std::min(least[end], least[start] + 1 + static_cast<std::size_t>(end - start));
        }
        for (std::int32_t start = end - 1; start >= 0 && end - start <= 127 && line[start] == line[end - 1]; --start) {
            least[end] = std::min(least[end], least[start] + 2);
        }
    }
    return 1 + least[width];
}

// The encoder as the frame loop calls it, into an output of exactly the
// bound on the heap (the sanitizer build sees any write past it).
Bytes encodeWhole(const Bytes& picture, std::int32_t width, std::int32_t height) {
    const std::size_t bound = byteRunBodyBound(width, height);
    auto output = std::make_unique<std::uint8_t[]>(bound);
    const std::int32_t length = ByteRunEncoder().encode(picture.data(), width, height, output.get(), bound);
    EXPECT_GE(length, 0);
    return Bytes(output.get(), output.get() + std::max(length, 0));
}

// ---- line pictures ----

Bytes run(int length, std::uint8_t value) { return Bytes(static_cast<std::size_t>(length), value); }

// Pixels `from` to `to` - 1 of a line whose neighbours always differ.
Bytes distinctPixels(int from, int to) {
    Bytes pixels;
    for (int i = from; i < to; ++i) pixels.push_back(static_cast<std::uint8_t>(1 + i % 251));
    return pixels;
}

Bytes distinct(int length) { return distinctPixels(0, length); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes pixels;
    for (const Bytes& part : parts) pixels.insert(pixels.end(), part.begin(), part.end());
    return pixels;
}

Bytes repeated(const Bytes& pattern, int times) {
    Bytes pixels;
    for (int i = 0; i < times; ++i) pixels.insert(pixels.end(), pattern.begin(), pattern.end());
    return pixels;
}

struct LineCase {
    const char* name;
    Bytes line;
    Bytes body;  // the exact body, when the case pins one
    int repeats;
    int literals;
};

void PrintTo(const LineCase& lineCase, std::ostream* out) { *out << lineCase.name; }

class LiteralByteRunLines : public ::testing::TestWithParam<LineCase> {};

// Each line as both lines of a picture (a picture of one line may be coded
// apart, see OneLinePicturesTakeFourBytesOrMore): decodes to itself, with
// the packet kinds and the bytes the case names.
TEST_P(LiteralByteRunLines, DecodeToThemselvesWithTheExpectedPackets) {
    const LineCase& c = GetParam();
    const auto width = static_cast<std::int32_t>(c.line.size());
    const Bytes picture = repeated(c.line, 2);
    const Bytes body = encodeWhole(picture, width, 2);
    const DecodedByteRun decoded = decodeBody(body, width, 2);
    ASSERT_EQ(decoded.problem, "");
    EXPECT_EQ(decoded.pixels, picture);
    if (c.repeats >= 0) {
        EXPECT_EQ(decoded.lines[0].repeats, c.repeats);
        EXPECT_EQ(decoded.lines[0].literals, c.literals);
    }
    EXPECT_LE(decoded.lines[0].packets, 255);
    if (!c.body.empty()) {
        EXPECT_EQ(body, repeated(c.body, 2));
    }
    EXPECT_LE(body.size(), byteRunBodyBound(width, 2));
}

const LineCase kLineCases[] = {
    {"AllEqual", run(200, 7), {2, 127, 7, 73, 7}, 2, 0},
    {"AllDifferent", distinct(200), join({{2, 0x81}, distinctPixels(0, 127), {0xB7}, distinctPixels(127, 200)}), 0, 2},
    {"RunOf127", run(127, 9), {1, 127, 9}, 1, 0},
    {"RunOf128", run(128, 9), {2, 127, 9, 1, 9}, 2, 0},
    {"RunOf129", run(129, 9), {2, 127, 9, 2, 9}, 2, 0},
    // Between literals: a repeat of 127 and the one pixel left over goes
    // with the literal after it.
    {"RunsOf127And128BetweenLiterals", join({{1, 2}, run(127, 9), {3, 4}, run(128, 9), {5, 6}}),
     {5, 0xFE, 1, 2, 127, 9, 0xFE, 3, 4, 127, 9, 0xFD, 9, 5, 6}, 2, 3},
    {"RunOf129BetweenLiterals", join({{1, 2}, run(129, 9), {3, 4}}), {3, 0xFE, 1, 2, 127, 9, 0xFC, 9, 9, 3, 4}, 1, 2},
    {"LiteralOf128Then129", distinct(129), {}, 0, 2},
    {"FourPixelsOneAndThree", {1, 5, 5, 5}, {2, 1, 1, 3, 5}, 2, 0},
    {"FourPixelsAllDifferent", {1, 2, 3, 4}, {1, 0xFC, 1, 2, 3, 4}, 0, 1},
    // A run of 2 inside a literal costs nothing there; one of 3 costs the
    // same either way (the literal keeps the packets fewer); one of 4 pays.
    {"PairInsideLiteral", {1, 2, 7, 7, 3, 4}, {1, 0xFA, 1, 2, 7, 7, 3, 4}, 0, 1},
    {"ThreeInsideLiteral", {1, 2, 7, 7, 7, 3, 4}, {1, 0xF9, 1, 2, 7, 7, 7, 3, 4}, 0, 1},
    {"FourInsideLiteral", {1, 2, 7, 7, 7, 7, 3, 4}, {3, 0xFE, 1, 2, 4, 7, 0xFE, 3, 4}, 1, 2},
    {"ThreeAtTheEnd", {1, 2, 7, 7, 7}, {2, 0xFE, 1, 2, 3, 7}, 1, 1},
    // Short runs merge into literals instead of a packet each.
    {"AlternatingPixels", repeated({1, 2}, 512), {}, 0, 9},
    // The usual coding gives 512 packets (a repeat of 3, a repeat of 1):
    // more than the count byte holds, so the line is coded in 255 or fewer
    // (packet kinds not pinned: -1).
    {"MoreThan255ShortPackets", repeated({6, 6, 6, 8}, 256), {}, -1, -1},
    {"MoreThan255PacketsOfTwoKinds", repeated({6, 6, 6, 6, 1, 2, 3, 4}, 128), {}, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Lines, LiteralByteRunLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines the usual coding gives more than 255 packets keep to 255 and stay
// within the length the case names: the literal coding's length (a count
// byte, the pixels, a head per 127) or, where repeats pay, close to the
// fewest bytes of any coding, whatever its packets.
TEST(LiteralByteRunLines, LinesOfMoreThan255PacketsFitTheCountByte) {
    struct Case {
        Bytes line;
        std::size_t mostBytes;
    };
    const Case cases[] = {
        {repeated({6, 6, 6, 8}, 256), 1 + 1024 + 9},
        {repeated({6, 6, 6, 8}, 8096), 1 + 32384 + 255},
        {repeated({1, 1, 1, 2, 2, 2, 3}, 2000), 1 + 14000 + 111},
        // 256 packets of 7 bytes for 8 pixels (a repeat of 4, a literal of
        // 4) and a count byte; one packet fewer takes 2 bytes more.
        {repeated({6, 6, 6, 6, 1, 2, 3, 4}, 128), 1 + 128 * 7 + 2},
    };
    for (const Case& c : cases) {
        const auto width = static_cast<std::int32_t>(c.line.size());
        SCOPED_TRACE(width);
        const Bytes body = encodeWhole(c.line, width, 1);
        const DecodedByteRun decoded = decodeBody(body, width, 1);
        ASSERT_EQ(decoded.problem, "");
        EXPECT_EQ(decoded.pixels, c.line);
        EXPECT_LE(decoded.lines[0].packets, 255);
        EXPECT_LE(body.size(), c.mostBytes);
    }
}

// 255 literals of 127 pixels is the most a counted line holds: a line of
// 32385 pixels that the usual coding cuts into about 16190 packets still fits.
// One pixel more and no coding fits; the count byte is then 0 ("more than
// 255"), and the packets still cover the line.
TEST(LiteralByteRunLines, WidestCountedLineAndOneMore) {
    for (const std::int32_t width : {32385, 32386}) {
        SCOPED_TRACE(width);
        Bytes line = repeated({6, 6, 6, 8}, 8097);
        line.resize(static_cast<std::size_t>(width));
        const Bytes body = encodeWhole(line, width, 1);
        const DecodedByteRun decoded = decodeBody(body, width, 1);
        ASSERT_EQ(decoded.problem, "");
        EXPECT_EQ(decoded.pixels, line);
        if (width == 32385) {
            EXPECT_EQ(decoded.lines[0].packets, 255);
            EXPECT_EQ(body[0], 255);
        } else {
            EXPECT_GT(decoded.lines[0].packets, 255);
            EXPECT_EQ(body[0], 0);
        }
    }
}

// ---- whole pictures ----

// Lines of runs of 1 to 6 pixels in a few colours (the mix that makes
// packet choice matter), flat stretches and noise.
Bytes structuredPicture(std::mt19937& random, std::int32_t width, std::int32_t height) {
    Bytes pixels;
    std::uniform_int_distribution<int> kind(0, 3), length(1, 6), colour(0, 3), any(0, 255);
    for (std::int32_t y = 0; y < height; ++y) {
        const int lineKind = kind(random);
        Bytes line;
        while (static_cast<std::int32_t>(line.size()) < width) {
            if (lineKind == 0) line.push_back(static_cast<std::uint8_t>(any(random)));
            else if (lineKind == 1) line.insert(line.end(), static_cast<std::size_t>(length(random) * 40), 3);
            else line.insert(line.end(), static_cast<std::size_t>(length(random)), static_cast<std::uint8_t>(colour(random)));
        }
        line.resize(static_cast<std::size_t>(width));
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    return pixels;
}

// Random pictures of many shapes: a sound body that decodes to the picture,
// within the bound, and near the fewest bytes (the packet choice looks one
// run ahead, so it can miss the best by a byte here and there, never more
// than 2% on these lines).
TEST(LiteralByteRunPictures, RandomPicturesDecodeAndStaySmall) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::int32_t> side(1, 300);
    std::size_t coded = 0;
    std::size_t fewest = 0;
    for (int i = 0; i < 300; ++i) {
        const std::int32_t width = side(random), height = side(random) % 9 + 1;
        const Bytes picture = structuredPicture(random, width, height);
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Bytes body = encodeWhole(picture, width, height);
        const DecodedByteRun decoded = decodeBody(body, width, height);
        ASSERT_EQ(decoded.problem, "");
        ASSERT_EQ(decoded.pixels, picture);
        ASSERT_LE(body.size(), byteRunBodyBound(width, height));
        coded += body.size();
        for (std::int32_t y = 0; y < height; ++y) {
            fewest += fewestBytes(picture.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width);
        }
    }
    EXPECT_LE(coded, fewest + fewest / 50);
}

// Offered less room than the bound, the encoder gives the same body when it
// fits and -1 when it does not, exactly at its length, and writes nothing
// past the room it was given.
TEST(LiteralByteRunPictures, ShortOutputGivesUpExactlyWhenTheBodyIsLonger) {
    std::mt19937 random(7);
    ByteRunEncoder encoder;  // one encoder throughout, as the frame loop keeps it
    for (int i = 0; i < 200; ++i) {
        const std::int32_t width = static_cast<std::int32_t>(random() % 200 + 1);
        const std::int32_t height = static_cast<std::int32_t>(random() % 6 + 1);
        const Bytes picture = structuredPicture(random, width, height);
        const Bytes body = encodeWhole(picture, width, height);
        const std::size_t length = body.size();
        for (const std::size_t room : {length - 1, length, length + 1, length / 2, std::size_t{0}}) {
            auto output = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(room, 1));
            const std::int32_t result = encoder.encode(picture.data(), width, height, output.get(), room);
            if (room < length) {
                EXPECT_EQ(result, -1) << room;
            } else {
                ASSERT_EQ(result, static_cast<std::int32_t>(length)) << room;
                EXPECT_EQ(Bytes(output.get(), output.get() + length), body);
            }
        }
    }
}

// No body is shorter than the least length; and an encoder told it (as the
// "-delta" frame encoder, which counts it on a side thread, tells it) gives
// what one that counts it itself gives, at every room around it.
TEST(LiteralByteRunPictures, KnownLeastLengthGivesTheSameResults) {
    std::mt19937 random(11);
    ByteRunEncoder counting;
    ByteRunEncoder told;
    for (int i = 0; i < 200; ++i) {
        const std::int32_t width = static_cast<std::int32_t>(random() % 200 + 1);
        const std::int32_t height = static_cast<std::int32_t>(random() % 6 + 1);
        const Bytes picture = structuredPicture(random, width, height);
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Bytes body = encodeWhole(picture, width, height);
        const std::int64_t least = leastByteRunLength(picture.data(), width, height);
        ASSERT_LE(least, static_cast<std::int64_t>(body.size()));
        ASSERT_GE(least, 2 * static_cast<std::int64_t>(height));
        const auto leastRoom = static_cast<std::size_t>(least);
        for (const std::size_t room : {leastRoom - 1, leastRoom, leastRoom + 1, body.size() - 1, body.size(),
                                       std::size_t{0}}) {
            Bytes byCounting(std::max<std::size_t>(room, 1));
            Bytes byTold(byCounting.size());
            const std::int32_t counted = counting.encode(picture.data(), width, height, byCounting.data(), room);
            ASSERT_EQ(told.encode(picture.data(), width, height, byTold.data(), room, least), counted) << room;
            if (counted >= 0) {
                EXPECT_EQ(byTold, byCounting) << room;
            }
        }
    }
    // Pictures without pixels: a count byte a line, or nothing.
    const Bytes none;
    EXPECT_EQ(leastByteRunLength(none.data(), 0, 3), 3);
    EXPECT_EQ(leastByteRunLength(none.data(), 16, 0), 0);
}

// A body of 3 bytes makes a chunk of 9, shorter than some players read: a
// picture of one line that codes as one repeat takes two packets instead.
TEST(LiteralByteRunPictures, OneLinePicturesTakeFourBytesOrMore) {
    struct Case {
        Bytes picture;
        Bytes body;
    };
    const Case cases[] = {
        {run(2, 5), {1, 0xFE, 5, 5}},
        {run(3, 5), {2, 2, 5, 1, 5}},
        {run(127, 5), {2, 126, 5, 1, 5}},
        {run(128, 5), {2, 127, 5, 1, 5}},
        {{1, 2}, {1, 0xFE, 1, 2}},
        // One pixel has no coding of 4 bytes.
        {{5}, {1, 1, 5}},
    };
    for (const Case& c : cases) {
        const auto width = static_cast<std::int32_t>(c.picture.size());
        SCOPED_TRACE(width);
        EXPECT_EQ(encodeWhole(c.picture, width, 1), c.body);
        Bytes shortOutput(c.body.size() - 1);
        EXPECT_EQ(ByteRunEncoder().encode(c.picture.data(), width, 1, shortOutput.data(), shortOutput.size()), -1);
    }
}

TEST(LiteralByteRunPictures, PicturesWithoutPixels) {
    const Bytes none;
    Bytes output(8, 0xA5);
    EXPECT_EQ(ByteRunEncoder().encode(none.data(), 16, 0, output.data(), output.size()), 0);
    EXPECT_EQ(ByteRunEncoder().encode(none.data(), 0, 3, output.data(), output.size()), 3);
    EXPECT_EQ(output, (Bytes{0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5})) << "a count byte 0 a line";
    EXPECT_EQ(ByteRunEncoder().encode(none.data(), 0, 3, output.data(), 2), -1);
    EXPECT_EQ(byteRunBodyBound(0, 3), 3u);
    EXPECT_EQ(byteRunBodyBound(640, 480), 480u * (1 + 640 + 6));
}

// One encoder over pictures of changing widths, and back, gives the bodies a
// fresh encoder gives.
TEST(LiteralByteRunPictures, ReusedEncoderGivesTheBodiesOfAFreshOne) {
    std::mt19937 random(3);
    ByteRunEncoder encoder;
    for (const std::int32_t width : {300, 17, 1024, 300, 1, 17}) {
        // A first line of more than 255 packets when it is wide enough.
        Bytes picture = repeated({6, 6, 6, 8}, width);
        picture.resize(static_cast<std::size_t>(width));
        picture = join({picture, structuredPicture(random, width, 3)});
        const std::int32_t height = 4;
        Bytes output(byteRunBodyBound(width, height));
        const std::int32_t length = encoder.encode(picture.data(), width, height, output.data(), output.size());
        ASSERT_GE(length, 0);
        output.resize(static_cast<std::size_t>(length));
        EXPECT_EQ(output, encodeWhole(picture, width, height)) << width;
    }
}

}  // namespace
}  // namespace reelpack
