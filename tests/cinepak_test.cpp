// Cinepak decoder: ffmpeg's Cinepak movies decoded frame by frame and
// compared pixel for pixel with ffmpeg's own decoding; hand-made frames for
// each chunk kind, strip layouts the files use, and damaged frames.
#include "cinepak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "aviframes.h"
#include "ffmpegtest.h"

namespace reelpack {
namespace {

using testing::Bytes;

// ---------------------------------------------------------------- ffmpeg's movies

struct FfmpegMovie {
    std::string name;
    int width;
    int height;
    int keyInterval;
    int minStrips;
    int maxStrips;
    bool sound;
    bool grey;
    int shownHeight;  // biHeight and avih height patched to this (0: as made)
};

void PrintTo(const FfmpegMovie& movie, std::ostream* os) { *os << movie.name; }

const FfmpegMovie kFfmpegMovies[] = {
    {"64x48_key_every_frame", 64, 48, 1, 1, 3, false, false, 0},
    {"96x64_key_every_5", 96, 64, 5, 1, 3, false, false, 0},
    {"160x120_key_every_12_sound", 160, 120, 12, 1, 3, true, false, 0},
    {"128x96_many_strips", 128, 96, 6, 4, 8, false, false, 0},
    {"36x20_odd_block_counts", 36, 20, 4, 1, 3, true, false, 0},
    {"64x32_grey", 64, 32, 4, 1, 3, false, true, 0},
    // ffmpeg writes only heights that are multiples of 4; such files exist
    // all the same, and decoders keep the top rows of the last block row.
    {"64x48_shown_as_64x46", 64, 48, 4, 1, 3, false, false, 46},
    {"64x48_shown_as_64x45_strips", 64, 48, 3, 2, 5, false, false, 45},
};

class CinepakFfmpeg : public testing::FfmpegTest, public ::testing::WithParamInterface<FfmpegMovie> {
protected:
    CinepakFfmpeg() : FfmpegTest("reelpack-cinepak") {}
};

// Sets the picture height in the main header and the video format.
void patchShownHeight(Bytes& file, int height) {
    const auto find = [&file](const char* id) {
        return std::search(file.begin(), file.end(), id, id + 4) - file.begin();
    };
    const std::size_t mainHeader = static_cast<std::size_t>(find("avih")) + 8;
    const std::size_t format = static_cast<std::size_t>(find("strf")) + 8;
    testing::patchU32(file, mainHeader + 36, static_cast<std::uint32_t>(height));
    testing::patchU32(file, format + 8, static_cast<std::uint32_t>(height));
}

TEST_P(CinepakFfmpeg, EveryFrameMatchesFfmpegPixelForPixel) {
    const FfmpegMovie& movie = GetParam();
    const std::string made = folder_.file("made.avi");
    const std::string avi = folder_.file("movie.avi");
    const std::string raw = folder_.file("frames.bgr24");
    std::vector<std::string> encode = {"-f", "lavfi", "-i",
                                       "testsrc2=size=" + std::to_string(movie.width) + "x" +
                                           std::to_string(movie.height) + ":rate=10"};
    if (movie.sound) encode.insert(encode.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
    encode.insert(encode.end(), {"-t", "2", "-c:v", "cinepak", "-g", std::to_string(movie.keyInterval),
                                 "-min_strips", std::to_string(movie.minStrips), "-max_strips",
                                 std::to_string(movie.maxStrips)});
    if (movie.grey) encode.insert(encode.end(), {"-pix_fmt", "gray"});
    if (movie.sound) encode.insert(encode.end(), {"-c:a", "pcm_s16le"});
    encode.push_back(made);
    ASSERT_EQ(ffmpeg(encode), 0) << readLog();

    Bytes file = testing::readFile(made);
    const int height = movie.shownHeight != 0 ? movie.shownHeight : movie.height;
    if (movie.shownHeight != 0) patchShownHeight(file, movie.shownHeight);
    testing::writeFile(avi, file);
    ASSERT_EQ(ffmpeg({"-i", avi, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", raw}), 0)
        << readLog();
    const Bytes expected = testing::readFile(raw);

    const auto chunks = testing::movieChunks(file);
    const std::size_t frameBytes = static_cast<std::size_t>(movie.width) * static_cast<std::size_t>(height) * 3;
    ASSERT_EQ(chunks.size(), 20u);
    ASSERT_EQ(expected.size(), chunks.size() * frameBytes);

    CinepakDecoder decoder(movie.width, height);
    for (std::size_t frame = 0; frame < chunks.size(); ++frame) {
        decoder.decode(chunks[frame].data(), chunks[frame].size());
        const auto begin = expected.begin() + static_cast<std::ptrdiff_t>(frame * frameBytes);
        const Bytes wanted(begin, begin + static_cast<std::ptrdiff_t>(frameBytes));
        if (decoder.picture() != wanted) {
            const auto mismatch = std::mismatch(wanted.begin(), wanted.end(), decoder.picture().begin());
            const std::size_t at = static_cast<std::size_t>(mismatch.first - wanted.begin());
            FAIL() << "frame " << frame << " differs at pixel " << at / 3 % movie.width << ", "
                   << at / 3 / movie.width << " byte " << at % 3 << ": ffmpeg " << int(*mismatch.first)
                   << ", decoder " << int(*mismatch.second);
        }
    }

    // The same frames damaged at random and cut short: each must end cleanly
    // (the sanitizer build checks every access).
    std::mt19937 random(static_cast<unsigned>(movie.width * 1000 + height));
    for (int run = 0; run < 400; ++run) {
        const auto& source = chunks[static_cast<std::size_t>(run) % chunks.size()];
        Bytes damaged(source.begin(), source.end());
        for (int change = 0; change < 4; ++change) {
            damaged[std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(random)] =
                static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        damaged.resize(std::uniform_int_distribution<std::size_t>(damaged.size() / 2, damaged.size())(random));
        decoder.decode(damaged.data(), damaged.size());
        ASSERT_EQ(decoder.picture().size(), frameBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, CinepakFfmpeg, ::testing::ValuesIn(kFfmpegMovies),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace reelpack

namespace reelpack {
namespace {

// ---------------------------------------------------------------- hand-made frames

using Row = std::vector<int>;

Bytes be(std::uint32_t value, int bytes) {
    Bytes out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes chunk(std::uint8_t id, const Bytes& body) { return join({{id}, be(static_cast<std::uint32_t>(body.size() + 4), 3), body}); }

Bytes strip(std::uint8_t id, int top, int left, int bottom, int right, const Bytes& chunks) {
    return join({{id}, be(static_cast<std::uint32_t>(chunks.size() + 12), 3), be(top, 2), be(left, 2), be(bottom, 2),
                 be(right, 2), chunks});
}

Bytes frame(std::uint8_t flags, int width, int height, std::initializer_list<Bytes> strips) {
    Bytes body;
    for (const Bytes& s : strips) body.insert(body.end(), s.begin(), s.end());
    return join({{flags}, be(static_cast<std::uint32_t>(body.size() + 10), 3), be(width, 2), be(height, 2),
                 be(static_cast<std::uint32_t>(strips.size()), 2), body});
}

// The picture as grey levels, top row first; -1 for a pixel whose blue,
// green and red differ.
std::vector<Row> greyRows(const CinepakDecoder& decoder) {
    std::vector<Row> rows;
    const Bytes& picture = decoder.picture();
    for (int y = 0; y < decoder.height(); ++y) {
        Row row;
        for (int x = 0; x < decoder.width(); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(decoder.width()) + static_cast<std::size_t>(x)) * 3;
            row.push_back(picture[at] == picture[at + 1] && picture[at] == picture[at + 2] ? picture[at] : -1);
        }
        rows.push_back(row);
    }
    return rows;
}

// An 8 x 4 key frame: grey V4 entries 0 and 1, grey V1 entry 0; block 0
// four V4 vectors (0, 1, 1, 0), block 1 one V1 vector.
const Bytes kKeyFrame = frame(0, 8, 4,
                              {strip(0x10, 0, 0, 4, 8,
                                     join({chunk(0x24, {10, 20, 30, 40, 50, 60, 70, 80}), chunk(0x26, {100, 110, 120, 130}),
                                           chunk(0x30, {0x80, 0, 0, 0, 0, 1, 1, 0, 0})}))});
const std::vector<Row> kKeyPicture = {{10, 20, 50, 60, 100, 100, 110, 110},
                                      {30, 40, 70, 80, 100, 100, 110, 110},
                                      {50, 60, 10, 20, 120, 120, 130, 130},
                                      {70, 80, 30, 40, 120, 120, 130, 130}};

TEST(CinepakDecode, KeyFrameOfFourVectorAndOneVectorBlocks) {
    CinepakDecoder decoder(8, 4);
    EXPECT_EQ(greyRows(decoder), std::vector<Row>(4, Row(8, 0))) << "the picture starts black";
    decoder.decode(kKeyFrame.data(), kKeyFrame.size());
    EXPECT_EQ(greyRows(decoder), kKeyPicture);
}

// Inter frames: a skipped block keeps its pixels, a partial update changes
// only the entries its flags name, and a V1-only chunk needs no flags.
TEST(CinepakDecode, InterFramesSkipBlocksAndUpdateEntriesSelectively) {
    CinepakDecoder decoder(8, 4);
    decoder.decode(kKeyFrame.data(), kKeyFrame.size());
    const Bytes inter = frame(1, 8, 4,
                              {strip(0x11, 0, 0, 4, 8,
                                     join({chunk(0x27, {0x40, 0, 0, 0, 1, 2, 3, 4}), chunk(0x31, {0x40, 0, 0, 0, 1})}))});
    decoder.decode(inter.data(), inter.size());
    std::vector<Row> expected = kKeyPicture;
    const Row top = {1, 1, 2, 2};
    const Row bottom = {3, 3, 4, 4};
    for (int y = 0; y < 4; ++y) std::copy_n((y < 2 ? top : bottom).begin(), 4, expected[static_cast<std::size_t>(y)].begin() + 4);
    EXPECT_EQ(greyRows(decoder), expected);

    const Bytes v1Only = frame(1, 8, 4, {strip(0x11, 0, 0, 4, 8, chunk(0x32, {1, 0}))});
    decoder.decode(v1Only.data(), v1Only.size());
    EXPECT_EQ(greyRows(decoder), (std::vector<Row>{{1, 1, 2, 2, 100, 100, 110, 110},
                                                   {1, 1, 2, 2, 100, 100, 110, 110},
                                                   {3, 3, 4, 4, 120, 120, 130, 130},
                                                   {3, 3, 4, 4, 120, 120, 130, 130}}));
}

TEST(CinepakColour, TheCodecsOwnIntegerConversion) {
    struct Case {
        int y, u, v, red, green, blue;
    };
    const Case cases[] = {
        {100, 0, 0, 100, 100, 100},   {100, -3, 5, 110, 96, 94},   {100, 3, -5, 90, 104, 106},
        {0, 127, 127, 254, 0, 254},   {255, -128, -128, 0, 255, 0}, {128, -1, 0, 128, 128, 126},
        {128, 1, 0, 128, 128, 130},   {20, -20, -20, 0, 50, 0},
    };
    for (const Case& c : cases) {
        const CinepakRgb rgb = cinepakToRgb(static_cast<std::uint8_t>(c.y), static_cast<std::int8_t>(c.u), static_cast<std::int8_t>(c.v));
        EXPECT_EQ((Row{rgb.red, rgb.green, rgb.blue}), (Row{c.red, c.green, c.blue})) << c.y << " " << c.u << " " << c.v;
    }
    // A colour V1 entry paints blue, green, red in that byte order.
    CinepakDecoder decoder(4, 4);
    const Bytes data = frame(0, 4, 4, {strip(0x10, 0, 0, 4, 4, join({chunk(0x22, {100, 100, 100, 100, 0xFD, 5}), chunk(0x32, {0})}))});
    decoder.decode(data.data(), data.size());
    EXPECT_EQ(Bytes(decoder.picture().begin(), decoder.picture().begin() + 3), (Bytes{94, 96, 110}));
}

// Strip positions and codebooks: a strip whose top is 0 starts below the
// strip before; unless frame flag bit 0 is set a strip starts from the
// codebooks of the strip above, else from its own of the frame before.
TEST(CinepakDecode, StripsPlaceAndInheritCodebooks) {
    struct Case {
        std::string name;
        int secondTop;
        int secondBottom;
        std::uint8_t secondFrameFlags;
        int lowerHalf;
    };
    const Case cases[] = {
        {"relative strips, codebooks from the strip above", 0, 4, 0x00, 9},
        {"relative strips, own codebooks", 0, 4, 0x01, 7},
        {"absolute strips, own codebooks", 4, 8, 0x01, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CinepakDecoder decoder(4, 8);
        const Bytes first = frame(0, 4, 8, {strip(0x10, 0, 0, 4, 4, join({chunk(0x26, {7, 7, 7, 7}), chunk(0x32, {0})})),
                                            strip(0x10, c.secondTop, 0, c.secondBottom, 4, chunk(0x32, {0}))});
        decoder.decode(first.data(), first.size());
        EXPECT_EQ(greyRows(decoder), std::vector<Row>(8, Row(4, 7)));
        const Bytes second = frame(c.secondFrameFlags, 4, 8,
                                   {strip(0x11, 0, 0, 4, 4, join({chunk(0x26, {9, 9, 9, 9}), chunk(0x32, {0})})),
                                    strip(0x11, c.secondTop, 0, c.secondBottom, 4, chunk(0x32, {0}))});
        decoder.decode(second.data(), second.size());
        std::vector<Row> expected(4, Row(4, 9));
        expected.resize(8, Row(4, c.lowerHalf));
        EXPECT_EQ(greyRows(decoder), expected);
    }
}

// A height that is no multiple of 4: strips may reach the next multiple,
// and the block rows below the picture are dropped.
TEST(CinepakDecode, LastBlockRowIsClippedAtThePicturesBottom) {
    CinepakDecoder decoder(4, 6);
    const Bytes data = frame(0, 4, 6, {strip(0x10, 0, 0, 8, 4, join({chunk(0x24, {1, 2, 3, 4}), chunk(0x30, {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}))});
    decoder.decode(data.data(), data.size());
    const std::vector<Row> block = {{1, 2, 1, 2}, {3, 4, 3, 4}};
    EXPECT_EQ(greyRows(decoder), (std::vector<Row>{block[0], block[1], block[0], block[1], block[0], block[1]}));
}

// ---------------------------------------------------------------- damaged frames

// Frames whose counts and sizes lie: each must leave the picture as the
// rule for its damage says, and never read or write out of bounds (the
// sanitizer build checks that).
TEST(CinepakHostile, LyingCountsAndSizes) {
    const Bytes keyStrip = kKeyFrame;
    const auto patched = [](Bytes bytes, std::size_t at, const Bytes& value) {
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    const std::vector<Row> black(4, Row(8, 0));
    std::vector<Row> firstBlockOnly = black;
    for (std::size_t y = 0; y < 4; ++y) std::copy_n(kKeyPicture[y].begin(), 4, firstBlockOnly[y].begin());
    const std::size_t stripAt = 10;
    const std::size_t firstChunkAt = stripAt + 12;
    const std::size_t imageChunkAt = firstChunkAt + 12 + 8;
    struct Case {
        std::string name;
        Bytes data;
        std::vector<Row> expected;
    };
    const Case cases[] = {
        {"strip count 65535 with one strip", patched(keyStrip, 8, {0xFF, 0xFF}), kKeyPicture},
        {"strip size past the frame", patched(keyStrip, stripAt + 1, {0xFF, 0xFF, 0xFF}), kKeyPicture},
        {"strip size below its header", patched(keyStrip, stripAt + 1, {0, 0, 11}), black},
        {"strip size 0", patched(keyStrip, stripAt + 1, {0, 0, 0}), black},
        {"strip wider than the picture", patched(keyStrip, stripAt + 10, {0, 12}), black},
        {"strip left at its right", patched(keyStrip, stripAt + 6, {0, 8}), black},
        {"strip below the last block row", patched(keyStrip, stripAt + 8, {0, 8}), black},
        {"chunk size below its header", patched(keyStrip, firstChunkAt + 1, {0, 0, 3}), black},
        {"codebook chunk swallowing the strip", patched(keyStrip, firstChunkAt + 1, {0xFF, 0xFF, 0xFF}), black},
        {"image chunk cut inside the second block", Bytes(keyStrip.begin(), keyStrip.end() - 1), firstBlockOnly},
        {"image chunk claiming more than the strip", patched(keyStrip, imageChunkAt + 1, {0, 1, 0}), kKeyPicture},
        {"image chunk of flags only", patched(Bytes(keyStrip.begin(), keyStrip.end() - 5), imageChunkAt + 1, {0, 0, 8}), black},
        {"indexes past the entries sent paint the codebook's black",
         frame(0, 8, 4, {strip(0x10, 0, 0, 4, 8, join({chunk(0x26, {1, 2, 3, 4}), chunk(0x32, {255, 0})}))}),
         {{0, 0, 0, 0, 1, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 2, 2}, {0, 0, 0, 0, 3, 3, 4, 4}, {0, 0, 0, 0, 3, 3, 4, 4}}},
        {"frame header only", Bytes(keyStrip.begin(), keyStrip.begin() + 10), black},
        {"nine bytes", Bytes(keyStrip.begin(), keyStrip.begin() + 9), black},
        {"empty", {}, black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CinepakDecoder decoder(8, 4);
        decoder.decode(c.data.data(), c.data.size());
        EXPECT_EQ(greyRows(decoder), c.expected);
    }
}

// Every prefix, and thousands of random changes, of a two-strip key frame
// and an inter frame: the decoder must end each cleanly with its picture
// the size it was made.
TEST(CinepakHostile, PrefixesAndRandomChangesEndCleanly) {
    const Bytes key = frame(0, 8, 8,
                            {strip(0x10, 0, 0, 4, 8,
                                   join({chunk(0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), chunk(0x23, {0xC0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                                         chunk(0x30, {0x80, 0, 0, 0, 0, 1, 1, 0, 1})})),
                             strip(0x10, 0, 0, 4, 8, chunk(0x31, {0xF0, 0, 0, 0, 0, 1, 0, 1, 1}))});
    const Bytes inter = frame(1, 8, 8, {strip(0x11, 0, 0, 8, 8, join({chunk(0x25, {0x80, 0, 0, 0, 9, 9, 9, 9}), chunk(0x31, {0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}))});
    const Bytes expectedSize(8 * 8 * 3);
    for (const Bytes* data : {&key, &inter}) {
        for (std::size_t length = 0; length <= data->size(); ++length) {
            CinepakDecoder decoder(8, 8);
            decoder.decode(key.data(), key.size());
            decoder.decode(data->data(), length);
            ASSERT_EQ(decoder.picture().size(), expectedSize.size());
        }
    }
    std::mt19937 random(1717u);
    for (int run = 0; run < 5000; ++run) {
        Bytes data = run % 2 ? key : inter;
        const int changes = std::uniform_int_distribution<int>(1, 6)(random);
        for (int i = 0; i < changes; ++i) {
            data[std::uniform_int_distribution<std::size_t>(0, data.size() - 1)(random)] =
                static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        const int width = 4 * std::uniform_int_distribution<int>(1, 4)(random);
        const int height = std::uniform_int_distribution<int>(1, 13)(random);
        CinepakDecoder decoder(width, height);
        decoder.decode(data.data(), data.size());
        decoder.decode(data.data(), data.size());
        ASSERT_EQ(decoder.picture().size(), static_cast<std::size_t>(width * height * 3));
    }
}

}  // namespace
}  // namespace reelpack
