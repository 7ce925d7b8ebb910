// Cinepak decoder: ffmpeg's Cinepak movies decoded frame by frame and
// compared pixel for pixel with ffmpeg's own decoding; hand-made frames for
// each chunk kind, strip layouts the files use, and damaged frames.  The
// path that paints 3-3-2 values straight away must give, on all of them,
// the values of the 24-bit picture.
#include "codecs/cinepak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aviframes.h"
#include "colour/colourstage.h"
#include "ffmpegtest.h"
#include "colour/palette.h"

namespace reelpack {
namespace {

using testing::Bytes;

// The 3-3-2 values of a 24-bit picture, as the fixed palette's stage makes
// them.
Bytes values332(const CinepakDecoder& decoder) {
    Bytes values(static_cast<std::size_t>(decoder.width()) * static_cast<std::size_t>(decoder.height()), 0);
    convertDib24(decoder.picture().data(), decoder.picture().size(), values.data(), values.size(), decoder.width(),
                 decoder.height(), 24, true);
    return values;
}

// Whether values (top row first) are exactly the 3-3-2 values of the 24-bit
// decoder's picture; else where they part.
::testing::AssertionResult sameValues(const CinepakDecoder& decoder, const Bytes& values) {
    const Bytes expected = values332(decoder);
    if (values.size() != expected.size()) return ::testing::AssertionFailure() << "sizes " << values.size() << " and " << expected.size();
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), values.begin());
    if (mismatch.first == expected.end()) return ::testing::AssertionSuccess();
    const std::size_t at = static_cast<std::size_t>(mismatch.first - expected.begin());
    const std::size_t width = static_cast<std::size_t>(decoder.width());
    return ::testing::AssertionFailure() << "pixel " << at % width << ", " << at / width << ": 24-bit picture's value "
                                         << int(*mismatch.first) << ", painted value " << int(*mismatch.second);
}

// The two outputs side by side, fed the same frames: the 24-bit picture and
// the 3-3-2 values painted straight away.
class TwinDecoders {
public:
    TwinDecoders(int width, int height)
        : rgb_(width, height), fast_(width, height), values_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}
    void decode(const std::uint8_t* data, std::size_t size) {
        rgb_.decode(data, size);
        fast_.decodeFixed332(data, size, values_.data(), values_.size());
    }
    void decode(const Bytes& data) { decode(data.data(), data.size()); }
    ::testing::AssertionResult agree() const { return sameValues(rgb_, values_); }
    const CinepakDecoder& rgb() const { return rgb_; }

private:
    CinepakDecoder rgb_;
    CinepakDecoder fast_;
    Bytes values_;
};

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

    // The frame loop's decoder: with the fixed palette it paints the values
    // itself, with dithering the 24-bit picture goes through the stage.
    MovieForm form;
    form.width = movie.width;
    form.height = height;
    const std::unique_ptr<FrameDecoder> frameDecoder = makeCinepakDecoder(form);
    const std::unique_ptr<FrameDecoder> ditheredFrameDecoder = makeCinepakDecoder(form);
    const std::unique_ptr<ColourStage> fixedStage = makeFixedPaletteStage();
    const std::unique_ptr<ColourStage> ditheredStage = makeFixedPaletteStage(true);
    ASSERT_TRUE(fixedStage->isFixed332());
    ASSERT_FALSE(ditheredStage->isFixed332());
    const std::size_t pixels = static_cast<std::size_t>(movie.width) * static_cast<std::size_t>(height);
    Bytes fixedPicture(pixels, 0);
    Bytes ditheredPicture(pixels, 0);
    Bytes ditheredExpected(pixels, 0);

    CinepakDecoder decoder(movie.width, height);
    TwinDecoders twins(movie.width, height);
    for (std::size_t frame = 0; frame < chunks.size(); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        decoder.decode(chunks[frame].data(), chunks[frame].size());
        twins.decode(chunks[frame].data(), chunks[frame].size());
        ASSERT_TRUE(twins.agree());
        frameDecoder->decode(chunks[frame].data(), chunks[frame].size(), *fixedStage, fixedPicture.data(), fixedPicture.size());
        ASSERT_TRUE(sameValues(decoder, fixedPicture));
        ditheredFrameDecoder->decode(chunks[frame].data(), chunks[frame].size(), *ditheredStage, ditheredPicture.data(),
                                     ditheredPicture.size());
        const RgbFrame rgbFrame{decoder.picture().data(), decoder.picture().size(), movie.width, height, 24, true};
        ditheredStage->convertRgb(rgbFrame, ditheredExpected.data(), ditheredExpected.size());
        ASSERT_EQ(ditheredPicture, ditheredExpected);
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
        twins.decode(damaged.data(), damaged.size());
        ASSERT_TRUE(twins.agree()) << "damaged run " << run;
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

// Colour entries (four lumas, then u and v) of many colours, so that
// neighbouring blocks differ in their 3-3-2 values too.
Bytes colourEntries(int count, int seed) {
    Bytes entries;
    for (int i = 0; i < count; ++i) {
        const int base = (seed * 67 + i * 41) % 256;
        for (int pixel = 0; pixel < 4; ++pixel) entries.push_back(static_cast<std::uint8_t>((base + pixel * 53) % 256));
        entries.push_back(static_cast<std::uint8_t>((seed * 31 + i * 97) % 256));
        entries.push_back(static_cast<std::uint8_t>((seed * 13 + i * 59 + 128) % 256));
    }
    return entries;
}

// Flags for blocks, 32 to a word, most significant bit first.
Bytes flagWords(const std::vector<int>& bits) {
    Bytes words;
    for (std::size_t at = 0; at < bits.size(); at += 32) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 32 && at + i < bits.size(); ++i) {
            if (bits[at + i] != 0) word |= 0x80000000u >> i;
        }
        const Bytes bytes = be(word, 4);
        words.insert(words.end(), bytes.begin(), bytes.end());
    }
    return words;
}

// Every block of a strip coded, alternating four vectors and one: the
// flags (0x30 style, one bit a block, or 0x31 style, coded and kind, with
// every third block skipped) and the indexes.
Bytes mixedBlocks(int blocks, bool withSkips, int seed) {
    std::vector<int> bits;
    Bytes indexes;
    for (int block = 0; block < blocks; ++block) {
        const bool skipped = withSkips && block % 3 == 1;
        if (withSkips) bits.push_back(skipped ? 0 : 1);
        if (skipped) continue;
        const bool four = (block + seed) % 2 == 0;
        bits.push_back(four ? 1 : 0);
        const int count = four ? 4 : 1;
        for (int i = 0; i < count; ++i) indexes.push_back(static_cast<std::uint8_t>((block * 7 + i * 3 + seed) % 12));
    }
    Bytes body = flagWords(bits);
    body.insert(body.end(), indexes.begin(), indexes.end());
    return body;
}

// Sequences of hand-made frames of colour entries through the layouts that
// clip or skip blocks: both outputs must agree after every frame.
TEST(CinepakFixed332, PaintsTheValuesOfThe24BitPicture) {
    const auto blocksIn = [](int left, int right, int top, int bottom) {
        return ((right - left + 3) / 4) * ((bottom - top + 3) / 4);
    };
    const auto keyStrip = [&](int top, int left, int bottom, int right, int seed) {
        return strip(0x10, top, left, bottom, right,
                     join({chunk(0x20, colourEntries(12, seed)), chunk(0x22, colourEntries(12, seed + 1)),
                           chunk(0x30, mixedBlocks(blocksIn(left, right, top, bottom), false, seed))}));
    };
    // Inter strips: entries 1 and 4 of each codebook changed (partial
    // updates), every third block skipped; or only V1 indexes.
    const auto interStrip = [&](int top, int left, int bottom, int right, int seed) {
        const Bytes changed = colourEntries(2, seed + 5);
        return strip(0x11, top, left, bottom, right,
                     join({chunk(0x21, join({{0x48, 0, 0, 0}, changed})), chunk(0x23, join({{0x48, 0, 0, 0}, changed})),
                           chunk(0x31, mixedBlocks(blocksIn(left, right, top, bottom), true, seed))}));
    };
    const auto v1Strip = [&](int top, int left, int bottom, int right) {
        Bytes indexes;
        for (int block = 0; block < blocksIn(left, right, top, bottom); ++block) indexes.push_back(static_cast<std::uint8_t>(11 - block % 12));
        return strip(0x11, top, left, bottom, right, chunk(0x32, indexes));
    };
    const Bytes greyStrip = strip(0x10, 0, 0, 4, 16,
                                  join({chunk(0x24, {200, 150, 100, 50, 30, 60, 90, 120}), chunk(0x26, {255, 128, 64, 0}),
                                        chunk(0x30, mixedBlocks(4, false, 0))}));
    struct Case {
        std::string name;
        int width;
        int height;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"key, inter and V1-only frames, one strip", 16, 8,
         {frame(0, 16, 8, {keyStrip(0, 0, 8, 16, 1)}), frame(0, 16, 8, {interStrip(0, 0, 8, 16, 2)}),
          frame(0, 16, 8, {v1Strip(0, 0, 8, 16)})}},
        {"two strips, codebooks from the strip above, then their own", 16, 16,
         {frame(0, 16, 16, {keyStrip(0, 0, 8, 16, 3), strip(0x10, 0, 0, 8, 16, chunk(0x30, mixedBlocks(8, false, 1)))}),
          frame(1, 16, 16, {interStrip(0, 0, 8, 16, 4), interStrip(0, 0, 8, 16, 5)})}},
        {"height 6: the last block row cut after two rows", 12, 6,
         {frame(0, 12, 6, {keyStrip(0, 0, 8, 12, 6)}), frame(0, 12, 6, {interStrip(0, 0, 8, 12, 7)}),
          frame(0, 12, 6, {v1Strip(0, 0, 8, 12)})}},
        {"height 5 in two strips, the second cut after one row", 8, 5,
         {frame(0, 8, 5, {keyStrip(0, 0, 4, 8, 8), keyStrip(4, 0, 8, 8, 9)}),
          frame(1, 8, 5, {interStrip(0, 0, 4, 8, 10), interStrip(4, 0, 8, 8, 11)})}},
        {"a strip covering part of the picture, its left no multiple of 4", 16, 12,
         {frame(0, 16, 12, {keyStrip(0, 0, 12, 16, 12)}), frame(1, 16, 12, {strip(0x11, 4, 6, 12, 16, chunk(0x32, {1, 2, 3, 4, 5, 6}))}),
          frame(1, 16, 12, {interStrip(2, 2, 10, 15, 13)})}},
        {"a strip reaching only part of the width", 16, 4,
         {frame(0, 16, 4, {keyStrip(0, 0, 4, 9, 14)})}},
        {"grey entries", 16, 4, {frame(0, 16, 4, {greyStrip})}},
        {"a frame ending in the middle of a strip", 16, 8,
         {frame(0, 16, 8, {keyStrip(0, 0, 8, 16, 15)}), [&] {
              const Bytes whole = frame(0, 16, 8, {interStrip(0, 0, 8, 16, 16)});
              return Bytes(whole.begin(), whole.end() - 7);
          }()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwinDecoders decoders(c.width, c.height);
        const Bytes black = values332(decoders.rgb());
        for (std::size_t index = 0; index < c.frames.size(); ++index) {
            const Bytes before = values332(decoders.rgb());
            decoders.decode(c.frames[index]);
            EXPECT_TRUE(decoders.agree()) << "after frame " << index;
            EXPECT_NE(values332(decoders.rgb()), before) << "frame " << index << " changes the picture";
        }
        EXPECT_NE(values332(decoders.rgb()), black);
    }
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
        TwinDecoders decoders(8, 4);
        decoders.decode(c.data);
        EXPECT_EQ(greyRows(decoders.rgb()), c.expected);
        EXPECT_TRUE(decoders.agree());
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
            TwinDecoders decoders(8, 8);
            decoders.decode(key);
            decoders.decode(data->data(), length);
            ASSERT_EQ(decoders.rgb().picture().size(), expectedSize.size());
            ASSERT_TRUE(decoders.agree()) << "prefix of " << length << " bytes";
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
        TwinDecoders decoders(width, height);
        decoders.decode(data);
        decoders.decode(data);
        ASSERT_EQ(decoders.rgb().picture().size(), static_cast<std::size_t>(width * height * 3));
        ASSERT_TRUE(decoders.agree()) << "run " << run << ", " << width << " x " << height;
    }
}

}  // namespace
}  // namespace reelpack
