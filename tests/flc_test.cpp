// The FLC records and their layout in the file, and the two frame encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "avi/avi.h"
#include "io/filelayer.h"
#include "flc/flcfile.h"
#include "flc/repeatrun.h"
#include "run/reelpack.h"
#include "colour/palette.h"

#include "flcplay.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes repeat(const Bytes& pattern, int times) {
    Bytes bytes;
    for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A picture given line by line, top line first.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes pixels;
};

// Appends `count` pixels of `value`.
void addRun(Bytes& pixels, int count, std::uint8_t value) { pixels.insert(pixels.end(), count, value); }

// Runs of `runLength` pixels alternating between two values.
void addAlternatingRuns(Bytes& pixels, int runs, int runLength, std::uint8_t first, std::uint8_t second) {
    for (int i = 0; i < runs; ++i) addRun(pixels, runLength, i % 2 == 0 ? first : second);
}

struct Encoded {
    std::int32_t result = 0;
    Bytes body;  // the first `result` bytes of the output when result >= 0
    bool operator==(const Encoded&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Encoded& encoded) {
    stream << "result " << encoded.result << ", body";
    for (const std::uint8_t byte : encoded.body) stream << ' ' << std::hex << int(byte) << std::dec;
    return stream;
}

// encodeByteRun as the frame loop calls it: picture and output on the heap
// at exactly width * height bytes, so the sanitizer build sees any access
// past either.
Encoded encode(const Picture& picture) {
    const std::size_t size = picture.pixels.size();
    auto pixels = std::make_unique<std::uint8_t[]>(size);
    std::copy(picture.pixels.begin(), picture.pixels.end(), pixels.get());
    auto output = std::make_unique<std::uint8_t[]>(size);
    Encoded encoded;
    encoded.result = encodeByteRun(pixels.get(), output.get(), size, picture.width, picture.height);
    if (encoded.result >= 0) encoded.body.assign(output.get(), output.get() + encoded.result);
    return encoded;
}

// The BYTE_RUN coding written out pixel by pixel, with the give-up test after
// every pixel but a line's first and 32-bit arithmetic, into a buffer large
// enough for any line.  The reference the encoder must match exactly.
Encoded literalByteRun(const Picture& picture) {
    const std::int32_t width = picture.width, height = picture.height;
    const Bytes& in = picture.pixels;
    Bytes output(3 * in.size() + 3 * static_cast<std::size_t>(std::max(height, 0)) + 8);
    const std::int32_t limit = width * height - 100;
    std::int32_t inPos = 0, out = 0;
    for (std::int32_t line = 0; line < height; ++line) {
        const std::int32_t countPos = out;
        out += 1;
        std::int32_t packets = 0;
        std::uint8_t value = in.at(inPos);
        inPos += 1;
        std::int32_t run = 1;
        for (std::int32_t x = 1; x < width; ++x) {
            const std::uint8_t p = in.at(inPos);
            if (p == value && run < 126) {
                run += 1;
            } else {
                output[out] = static_cast<std::uint8_t>(run);
                output[out + 1] = value;
                out += 2;
                packets += 1;
                value = p;
                run = 1;
            }
            if (out > limit) return {-1, {}};
            inPos += 1;
        }
        output[out] = static_cast<std::uint8_t>(run);
        output[out + 1] = value;
        out += 2;
        packets += 1;
        if (packets > 255) packets = 0;
        output[countPos] = static_cast<std::uint8_t>(packets);
    }
    return {out, Bytes(output.begin(), output.begin() + out)};
}

// Reads a BYTE_RUN body back with the tests' decoder (tests/support/flcplay)
// and holds it to this encoder's own rules on the way: repeat packets only,
// of 1..126 pixels, and a count byte that matches (0 above 255).
std::optional<Bytes> repeatOnlyPixels(const Bytes& body, std::int32_t width, std::int32_t height) {
    const testing::DecodedByteRun decoded =
        testing::decodeByteRun(body, static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    if (!decoded.problem.empty() || !testing::countByteProblem(decoded.lines).empty()) return std::nullopt;
    for (const testing::ByteRunLine& line : decoded.lines) {
        if (line.literals != 0 || line.longestRepeat > 126) return std::nullopt;
    }
    return decoded.pixels;
}

// ---- BYTE_RUN examples ----

struct ByteRunCase {
    const char* name;
    Picture picture;
    Encoded expected;
};

std::vector<ByteRunCase> byteRunCases() {
    std::vector<ByteRunCase> cases;
    {
        Picture p{16, 8, {}};
        for (int y = 0; y < 8; ++y) addRun(p.pixels, 16, static_cast<std::uint8_t>(y));
        cases.push_back({"16 x 8, one value a line", p,
                         {24, {0x01, 0x10, 0x00, 0x01, 0x10, 0x01, 0x01, 0x10, 0x02, 0x01, 0x10, 0x03,
                               0x01, 0x10, 0x04, 0x01, 0x10, 0x05, 0x01, 0x10, 0x06, 0x01, 0x10, 0x07}}});
    }
    cases.push_back({"300 x 1 of 07: runs of 126, 126, 48", {300, 1, Bytes(300, 0x07)},
                     {7, {0x03, 0x7E, 0x07, 0x7E, 0x07, 0x30, 0x07}}});
    {
        Picture p{128, 2, {}};
        addRun(p.pixels, 127, 0x09);
        addRun(p.pixels, 1, 0x01);
        addRun(p.pixels, 128, 0x01);
        cases.push_back({"128 x 2: the 127th equal pixel opens a new run", p,
                         {12, {0x03, 0x7E, 0x09, 0x01, 0x09, 0x01, 0x01, 0x02, 0x7E, 0x01, 0x02, 0x01}}});
    }
    {
        Picture p{256, 4, {}};
        addAlternatingRuns(p.pixels, 256, 1, 0x00, 0x01);
        addRun(p.pixels, 3 * 256, 0x03);
        const Bytes body = join({{0x00}, repeat({0x01, 0x00, 0x01, 0x01}, 128),
                                 repeat({0x03, 0x7E, 0x03, 0x7E, 0x03, 0x04, 0x03}, 3)});
        cases.push_back({"256 x 4: 256 packets give count byte 00", p, {534, body}});
    }
    {
        Picture p{256, 4, {}};
        addAlternatingRuns(p.pixels, 254, 1, 0x00, 0x01);
        addRun(p.pixels, 2, 0x00);
        addRun(p.pixels, 3 * 256, 0x03);
        const Bytes body = join({{0xFF}, repeat({0x01, 0x00, 0x01, 0x01}, 127), {0x02, 0x00},
                                 repeat({0x03, 0x7E, 0x03, 0x7E, 0x03, 0x04, 0x03}, 3)});
        cases.push_back({"256 x 4: 255 packets give count byte FF", p, {532, body}});
    }
    {
        Picture p{512, 4, {}};
        addAlternatingRuns(p.pixels, 512, 1, 0x00, 0x01);
        addRun(p.pixels, 3 * 512, 0x03);
        const Bytes body = join({{0x00}, repeat({0x01, 0x00, 0x01, 0x01}, 256),
                                 repeat({0x05, 0x7E, 0x03, 0x7E, 0x03, 0x7E, 0x03, 0x7E, 0x03, 0x08, 0x03}, 3)});
        cases.push_back({"512 x 4: 512 packets give count byte 00", p, {1058, body}});
    }
    {
        Picture p{64, 2, {}};
        addRun(p.pixels, 64, 0x00);
        addAlternatingRuns(p.pixels, 12, 5, 0x01, 0x02);
        addRun(p.pixels, 4, 0x01);
        cases.push_back({"64 x 2 accepted 2 bytes past the limit", p,
                         {30, join({{0x01, 0x40, 0x00, 0x0D}, repeat({0x05, 0x01, 0x05, 0x02}, 6), {0x04, 0x01}})}});
    }
    {
        Picture p{64, 2, {}};
        addRun(p.pixels, 64, 0x00);
        addAlternatingRuns(p.pixels, 13, 4, 0x01, 0x02);
        addRun(p.pixels, 12, 0x03);
        cases.push_back({"64 x 2 that gives up", p, {-1, {}}});
    }
    {
        Picture p{128, 1, {}};
        addAlternatingRuns(p.pixels, 13, 9, 0x00, 0x01);
        addRun(p.pixels, 11, 0x01);
        cases.push_back({"128 x 1 accepted 1 byte past the limit", p,
                         {29, join({{0x0E}, repeat({0x09, 0x00, 0x09, 0x01}, 6), {0x09, 0x00, 0x0B, 0x01}})}});
    }
    cases.push_back({"4 x 98 uniform: accepted at 294 bytes", {4, 98, Bytes(4 * 98, 0xA7)},
                     {294, repeat({0x01, 0x04, 0xA7}, 98)}});
    cases.push_back({"4 x 97 uniform gives up", {4, 97, Bytes(4 * 97, 0xA7)}, {-1, {}}});
    cases.push_back({"4 x 25 uniform, limit 0, gives up", {4, 25, Bytes(100, 0x00)}, {-1, {}}});
    {
        Picture p{4, 25, {}};
        std::mt19937 random(25);
        for (int i = 0; i < 100; ++i) p.pixels.push_back(static_cast<std::uint8_t>(random()));
        cases.push_back({"4 x 25 noise gives up", p, {-1, {}}});
    }
    cases.push_back({"2 x 1 gives up at its first test", {2, 1, {0x01, 0x02}}, {-1, {}}});
    cases.push_back({"height 0 is an empty body", {16, 0, {}}, {0, {}}});
    cases.push_back({"width 0 gives up", {0, 3, {}}, {-1, {}}});
    return cases;
}

TEST(ByteRun, Examples) {
    for (const ByteRunCase& c : byteRunCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.picture.pixels.size(), static_cast<std::size_t>(c.picture.width) * c.picture.height);
        EXPECT_EQ(encode(c.picture), c.expected);
        // The reference walk agrees with every example, so it can stand in
        // for them on random pictures.
        if (c.picture.width > 0) {
            EXPECT_EQ(literalByteRun(c.picture), c.expected);
        }
        if (c.expected.result >= 0) {
            EXPECT_EQ(repeatOnlyPixels(c.expected.body, c.picture.width, c.picture.height), c.picture.pixels);
        }
    }
}

// Height 0 writes nothing at all, and width 0 reads nothing: both buffers are
// empty allocations the sanitizer build guards, and the output is checked
// with a sentinel where it has room.
TEST(ByteRun, EmptyPicturesTouchNothing) {
    auto picture = std::make_unique<std::uint8_t[]>(0);
    auto empty = std::make_unique<std::uint8_t[]>(0);
    EXPECT_EQ(encodeByteRun(picture.get(), empty.get(), 0, 0, 5), -1);
    EXPECT_EQ(encodeByteRun(picture.get(), empty.get(), 0, 16, 0), 0);
    EXPECT_EQ(encodeByteRun(picture.get(), empty.get(), 0, 0, 0), 0);
    Bytes output(8, 0x5A);
    EXPECT_EQ(encodeByteRun(picture.get(), output.data(), output.size(), 4, 0), 0);
    EXPECT_EQ(output, Bytes(8, 0x5A));
}

// The bytes a line costs in a BYTE_RUN body: its count byte and two bytes a
// packet, a packet closing at a new value or after 126 equal pixels.
std::int64_t lineCost(const std::uint8_t* line, std::int32_t width) {
    std::int64_t packets = 1;
    int run = 1;
    for (std::int32_t x = 1; x < width; ++x) {
        if (line[x] == line[x - 1] && run < 126) {
            ++run;
        } else {
            ++packets;
            run = 1;
        }
    }
    return 1 + 2 * packets;
}

// Appends a line of `width` pixels cut at random into `runs` runs, each of a
// value other than the last one's.  With `merging`, now and then a run keeps
// the last value instead, so that runs merge; long runs cross the 126 cap.
void addLineOfRuns(std::mt19937& random, Bytes& pixels, std::int32_t width, std::int32_t runs, bool merging) {
    std::vector<std::int32_t> columns(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x) columns[x] = x;
    std::vector<bool> cut(static_cast<std::size_t>(width), false);
    for (std::int32_t i = 1; i < runs; ++i) {  // runs - 1 distinct columns from 1 to width - 1
        std::swap(columns[i], columns[i + random() % static_cast<std::uint32_t>(width - i)]);
        cut[columns[i]] = true;
    }
    std::uint8_t value = static_cast<std::uint8_t>(random());
    for (std::int32_t x = 0; x < width; ++x) {
        if (cut[x] && !(merging && random() % 8 == 0)) value = static_cast<std::uint8_t>(value + 1 + random() % 3);
        pixels.push_back(value);
    }
}

// A random picture whose body lands close to the give-up limit: lines of
// random run counts around their share of the limit, then a last line with
// the number of runs that brings the whole body to a few bytes either side
// of width * height - 100.  Narrow pictures are tall, so that they can be
// accepted at all; wide ones start with a line of more than 255 runs.
Picture pictureNearTheLimit(std::mt19937& random, bool wide) {
    Picture p;
    p.width = wide ? 256 + static_cast<std::int32_t>(random() % 500) : 2 + static_cast<std::int32_t>(random() % 80);
    const std::int32_t tallest = wide ? 3 : p.width <= 16 ? 150 : 16;
    p.height = (wide ? 2 : 1) + static_cast<std::int32_t>(random() % tallest);
    const std::int64_t size = static_cast<std::int64_t>(p.width) * p.height;
    const std::int64_t runsPerLine = std::clamp<std::int64_t>((size - 100) / p.height / 2, 1, p.width);
    std::int64_t cost = 0;
    for (std::int32_t y = 0; y + 1 < p.height; ++y) {
        const std::int64_t runs = wide && y == 0 ? 256 + random() % (p.width - 255)
                                                 : std::min<std::int64_t>(1 + random() % (2 * runsPerLine), p.width);
        addLineOfRuns(random, p.pixels, p.width, static_cast<std::int32_t>(runs), true);
        cost += lineCost(p.pixels.data() + p.pixels.size() - p.width, p.width);
    }
    const std::int64_t target = size - 100 - 4 + random() % 9;
    const std::int64_t runs = std::clamp<std::int64_t>((target - cost - 1) / 2, 1, p.width);
    addLineOfRuns(random, p.pixels, p.width, static_cast<std::int32_t>(runs), false);
    return p;
}

// Random pictures: the body decodes back to the picture, is at most
// width * height - 98 bytes when accepted, and the result is exactly that of
// the pixel-by-pixel reference, the give-up point included.  The sample is
// dense around the give-up point.
TEST(ByteRun, RandomPicturesRoundTripAndMatchTheReference) {
    std::mt19937 random(0xF1FA);
    int accepted = 0, gaveUp = 0, pastLimit = 0, uncounted = 0, narrow = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const Picture p = pictureNearTheLimit(random, trial % 4 == 0);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << p.width << " x " << p.height);

        const Encoded encoded = encode(p);
        ASSERT_EQ(encoded, literalByteRun(p));
        if (encoded.result < 0) {
            ++gaveUp;
            continue;
        }
        ++accepted;
        const std::int64_t size = static_cast<std::int64_t>(p.pixels.size());
        EXPECT_LE(encoded.result, size - 98);
        if (encoded.result > size - 100) ++pastLimit;
        if (encoded.body[0] == 0) ++uncounted;
        if (p.width <= 16 && encoded.result > 3 * p.height) ++narrow;
        ASSERT_EQ(repeatOnlyPixels(encoded.body, p.width, p.height), p.pixels);
    }
    // The sample reaches both outcomes, the two bytes of grace past the
    // limit, count bytes of 0, and narrow lines of several runs.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(gaveUp, 300);
    EXPECT_GT(pastLimit, 100);
    EXPECT_GT(uncounted, 50);
    EXPECT_GT(narrow, 50);
}

// Whatever output it is given, the encoder writes nothing past it (the
// bytes after it keep their sentinel) and gives up exactly where the
// reference body would not fit.  Lines of one pixel are never tested
// against the limit: at width * height bytes of output the 1 x 40 picture
// gives up (its body is three times the picture), given room it is coded.
TEST(ByteRun, OutputCapacityIsNeverOverrun) {
    std::mt19937 random(6);
    std::vector<Picture> pictures = {{300, 1, Bytes(300, 0x07)}, {1, 40, Bytes(40, 0x11)}};
    for (const std::int32_t width : {7, 16, 33, 64}) {
        Picture noisy{width, 6, {}};
        for (std::int32_t i = 0; i < width * 6; ++i) noisy.pixels.push_back(static_cast<std::uint8_t>(random() % 3));
        pictures.push_back(noisy);
        Picture changing{width, 6, {}};  // every pixel differs from the one before
        for (std::int32_t i = 0; i < width * 6; ++i) changing.pixels.push_back(static_cast<std::uint8_t>(i % 3));
        pictures.push_back(changing);
        Picture flat{width, 40, {}};
        for (std::int32_t y = 0; y < 40; ++y) addLineOfRuns(random, flat.pixels, width, 1 + y % 3, false);
        pictures.push_back(flat);
    }
    for (const Picture& p : pictures) {
        const Encoded reference = literalByteRun(p);
        for (std::size_t capacity = 0; capacity <= 3 * p.pixels.size(); ++capacity) {
            SCOPED_TRACE(::testing::Message() << p.width << " x " << p.height << ", capacity " << capacity);
            Bytes output(capacity + 64, 0x5A);
            const std::int32_t result = encodeByteRun(p.pixels.data(), output.data(), capacity, p.width, p.height);
            ASSERT_EQ(Bytes(output.begin() + static_cast<std::ptrdiff_t>(capacity), output.end()), Bytes(64, 0x5A));
            const bool fits = reference.result >= 0 && static_cast<std::size_t>(reference.result) <= capacity;
            ASSERT_EQ(result, fits ? reference.result : -1);
            if (fits) {
                ASSERT_EQ(Bytes(output.begin(), output.begin() + result), reference.body);
            }
        }
    }
}

// ---- COPY ----

TEST(Copy, WritesThePictureUnchanged) {
    const Bytes picture = {0x03, 0x1C, 0xE0, 0x44, 0x00, 0xFF, 0x00, 0x25};
    Bytes output(10, 0x5A);
    encodeCopy(picture.data(), picture.size(), output.data());
    EXPECT_EQ(output, (Bytes{0x03, 0x1C, 0xE0, 0x44, 0x00, 0xFF, 0x00, 0x25, 0x5A, 0x5A}));
    auto none = std::make_unique<std::uint8_t[]>(0);
    encodeCopy(none.get(), 0, none.get());
}

// ---- records ----

struct MovieHeaders {
    Myavihdr avi;
    Mystrhdr stream;
    Mybmihdr bitmap;
};

MovieHeaders movie(std::int32_t width, std::int32_t height, std::int32_t frames, std::int32_t scale,
                   std::int32_t rate) {
    MovieHeaders m;
    m.avi.dwTotalFrames = frames;
    m.stream.dwScale = scale;
    m.stream.dwRate = rate;
    m.bitmap.biWidth = width;
    m.bitmap.biHeight = height;
    m.bitmap.biBitCount = 24;
    return m;
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) { return getLe32(bytes.data() + at); }
std::uint16_t le16(const Bytes& bytes, std::size_t at) { return getLe16(bytes.data() + at); }

bool allZero(const Bytes& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

Bytes headerBytes(const MovieHeaders& m, Mypal* palHeaderOut = nullptr) {
    Myflihdr fliHeader;
    Mypal palHeader;
    fillFlcHeader(flcMovieOf(m.avi, m.stream, m.bitmap), fliHeader, palHeader);
    if (palHeaderOut != nullptr) *palHeaderOut = palHeader;
    MemoryOutput out;
    writeFlcHeader(out, fliHeader);
    return out.bytes();
}

TEST(FlcHeader, ThreeTwentyByTwoFortyExample) {
    Mypal palHeader;
    const Bytes header = headerBytes(movie(320, 240, 100, 1, 15), &palHeader);
    ASSERT_EQ(header.size(), 128u);
    EXPECT_EQ(le32(header, 0), 7837728u);
    EXPECT_EQ(le16(header, 4), 0xAF12);
    EXPECT_EQ(le16(header, 6), 100);
    EXPECT_EQ(le16(header, 8), 320);
    EXPECT_EQ(le16(header, 10), 240);
    EXPECT_EQ(le16(header, 12), 8);
    EXPECT_EQ(le16(header, 16), 66);
    EXPECT_TRUE(allZero(header, 14, 16));
    EXPECT_TRUE(allZero(header, 18, 128));
    EXPECT_EQ(palHeader.packets, 1);
    EXPECT_EQ(palHeader.skip, 0);
    EXPECT_EQ(palHeader.count, 0);
}

// A picture stored top row first has a negative height; the file holds its
// magnitude and the estimate counts the same pixels.
TEST(FlcHeader, NegativeHeightGivesItsMagnitude) {
    const Bytes header = headerBytes(movie(320, -240, 100, 1, 15));
    EXPECT_EQ(le16(header, 10), 240);
    EXPECT_EQ(le32(header, 0), 7837728u);
}

TEST(FlcHeader, SpeedIsTheDelayInWholeMilliseconds) {
    const struct {
        std::int32_t scale, rate, speed;
    } cases[] = {{1, 15, 66}, {1, 25, 40}, {1001, 30000, 33}, {1, 12, 83}, {1, 1000, 1}, {1, 1001, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(flcSpeed(c.scale, c.rate), c.speed) << c.scale << " / " << c.rate;
        EXPECT_EQ(le16(headerBytes(movie(16, 8, 3, c.scale, c.rate)), 16), c.speed) << c.scale << " / " << c.rate;
    }
}

// The two frames of the example: frame 0 with the palette and a 76800-byte
// COPY body, a later one with a 5000-byte BYTE_RUN body.
TEST(FlcFrame, ThreeTwentyByTwoFortyFrames) {
    Palette palette;
    makePalette332(palette);
    Mypal palHeader{1, 0, 0};
    const Bytes copyBody(320 * 240, 0x44);
    const Bytes runBody(5000, 0x07);

    MemoryOutput first;
    writeFlcFrame(first, copyBody.data(), static_cast<std::int32_t>(copyBody.size()), kChunkCopy, true, palHeader,
                  palette);
    const Bytes& f = first.bytes();
    ASSERT_EQ(f.size(), 77600u);
    EXPECT_EQ(le32(f, 0), 77600u);
    EXPECT_EQ(le16(f, 4), 0xF1FA);
    EXPECT_EQ(le16(f, 6), 2);
    EXPECT_TRUE(allZero(f, 8, 16));
    EXPECT_EQ(le32(f, 16), 778u);
    EXPECT_EQ(le16(f, 20), 4);
    EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 26), (Bytes{0x01, 0x00, 0x00, 0x00}));
    for (int i = 0; i < 256; ++i) {
        const Myrgb written{f[26 + 3 * i], f[27 + 3 * i], f[28 + 3 * i]};
        ASSERT_EQ(written, palette[i]) << i;
    }
    EXPECT_EQ(le32(f, 794), 76806u);
    EXPECT_EQ(le16(f, 798), 16);
    EXPECT_EQ(Bytes(f.begin() + 800, f.end()), copyBody);

    MemoryOutput later;
    writeFlcFrame(later, runBody.data(), 5000, kChunkByteRun, false, palHeader, palette);
    const Bytes& l = later.bytes();
    ASSERT_EQ(l.size(), 5022u);
    EXPECT_EQ(le32(l, 0), 5022u);
    EXPECT_EQ(le16(l, 4), 0xF1FA);
    EXPECT_EQ(le16(l, 6), 1);
    EXPECT_TRUE(allZero(l, 8, 16));
    EXPECT_EQ(le32(l, 16), 5006u);
    EXPECT_EQ(le16(l, 20), 15);
    EXPECT_EQ(Bytes(l.begin() + 22, l.end()), runBody);
}

// A movie of one frame as the frame loop writes it: the header, frame 0 with
// the palette and COPY, the ring frame without the palette.  Walking the
// file by its own size fields lands exactly on its end.
TEST(FlcFile, OneFrameMovieLayout) {
    const std::int32_t width = 16, height = 8;
    Picture picture{width, height, {}};
    for (int y = 0; y < height; ++y) addRun(picture.pixels, width, static_cast<std::uint8_t>(y));
    const Encoded ring = encode(picture);
    ASSERT_EQ(ring.result, 24);

    const MovieHeaders m = movie(width, height, 1, 1, 25);
    Myflihdr fliHeader;
    Mypal palHeader;
    fillFlcHeader(flcMovieOf(m.avi, m.stream, m.bitmap), fliHeader, palHeader);
    Palette palette;
    makePalette332(palette);
    MemoryOutput out;
    writeFlcHeader(out, fliHeader);
    writeFlcFrame(out, picture.pixels.data(), width * height, kChunkCopy, true, palHeader, palette);
    writeFlcFrame(out, ring.body.data(), ring.result, kChunkByteRun, false, palHeader, palette);
    const Bytes& file = out.bytes();

    const std::size_t pixels = width * height;
    ASSERT_EQ(file.size(), 128 + (pixels + 800) + (24 + 22));
    EXPECT_EQ(le16(file, 6), 1);
    EXPECT_EQ(le32(file, 0), 2 * (pixels + 800) + 128);
    EXPECT_GT(le32(file, 0), file.size());
    EXPECT_TRUE(allZero(file, 14, 16));
    EXPECT_TRUE(allZero(file, 18, 128));

    // Frame 0.
    std::size_t at = 128;
    EXPECT_EQ(le32(file, at), pixels + 800);
    EXPECT_EQ(le16(file, at + 4), 0xF1FA);
    EXPECT_EQ(le16(file, at + 6), 2);
    EXPECT_TRUE(allZero(file, at + 8, at + 16));
    EXPECT_EQ(le32(file, at + 16), 778u);
    EXPECT_EQ(le16(file, at + 20), 4);
    EXPECT_EQ(le16(file, at + 22), 1);
    EXPECT_EQ(file[at + 24], 0);
    EXPECT_EQ(file[at + 25], 0);
    EXPECT_EQ(file[at + 26 + 3 * 255], 252);
    EXPECT_EQ(file[at + 26 + 3 * 255 + 2], 255);
    const std::size_t dataChunk = at + 16 + 778;
    EXPECT_EQ(le32(file, dataChunk), pixels + 6);
    EXPECT_EQ(le16(file, dataChunk + 4), 16);
    EXPECT_EQ(Bytes(file.begin() + dataChunk + 6, file.begin() + dataChunk + 6 + pixels), picture.pixels);
    EXPECT_EQ(16 + 778 + le32(file, dataChunk), le32(file, at));

    // The ring frame.
    at += le32(file, at);
    EXPECT_EQ(le32(file, at), 24u + 22);
    EXPECT_EQ(le16(file, at + 4), 0xF1FA);
    EXPECT_EQ(le16(file, at + 6), 1);
    EXPECT_TRUE(allZero(file, at + 8, at + 16));
    EXPECT_EQ(le32(file, at + 16), 24u + 6);
    EXPECT_EQ(le16(file, at + 20), 15);
    EXPECT_EQ(Bytes(file.begin() + at + 22, file.end()), ring.body);
    EXPECT_EQ(at + le32(file, at), file.size());
}

// Odd body lengths get odd sizes and no pad: the next frame header follows
// at the very next byte.
TEST(FlcFile, OddBodiesArePackedWithoutPad) {
    Palette palette;
    makePalette332(palette);
    const Mypal palHeader{1, 0, 0};
    const Bytes first = {0x03, 0x7E, 0x07, 0x7E, 0x07, 0x30, 0x07};
    const Bytes second(29, 0x0E);
    MemoryOutput out;
    writeFlcFrame(out, first.data(), 7, kChunkByteRun, false, palHeader, palette);
    writeFlcFrame(out, second.data(), 29, kChunkByteRun, false, palHeader, palette);
    const Bytes& file = out.bytes();
    ASSERT_EQ(file.size(), 29u + 51);
    EXPECT_EQ(le32(file, 0), 29u);
    EXPECT_EQ(le32(file, 16), 13u);
    EXPECT_EQ(le32(file, 29), 51u);
    EXPECT_EQ(le16(file, 29 + 4), 0xF1FA);
    EXPECT_EQ(le32(file, 29 + 16), 35u);
}

// A write the output does not take whole raises FileError at once, wherever
// in the file it falls; nothing after it is written.  A frame with an empty
// body asks for no body write and so does not fail at the end.
TEST(FlcFile, ShortWriteRaisesFileError) {
    Palette palette;
    makePalette332(palette);
    const MovieHeaders m = movie(16, 8, 1, 1, 25);
    Myflihdr fliHeader;
    Mypal palHeader;
    fillFlcHeader(flcMovieOf(m.avi, m.stream, m.bitmap), fliHeader, palHeader);
    const Bytes body(128, 0x42);
    auto writeFile = [&](MemoryOutput& out) {
        writeFlcHeader(out, fliHeader);
        writeFlcFrame(out, body.data(), 128, kChunkCopy, true, palHeader, palette);
        writeFlcFrame(out, body.data(), 0, kChunkByteRun, false, palHeader, palette);
    };
    const std::uint64_t fileLength = 128 + 928 + 22;
    for (const std::uint64_t cut : {0u, 1u, 127u, 128u, 143u, 144u, 149u, 150u, 153u, 154u, 921u, 922u,
                                    927u, 928u, 1055u, 1056u, 1071u, 1077u}) {
        MemoryOutput out;
        out.failAfter(cut);
        EXPECT_THROW(writeFile(out), FileError) << cut;
        EXPECT_EQ(out.bytes().size(), cut);
    }
    MemoryOutput whole;
    whole.failAfter(fileLength);
    EXPECT_NO_THROW(writeFile(whole));
    EXPECT_EQ(whole.bytes().size(), fileLength);
}

}  // namespace
}  // namespace reelpack
