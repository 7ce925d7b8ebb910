// The palettised codecs (Microsoft RLE 8 and 4 bits, Video 1 8 bits) judged
// by ffmpeg: the project's encoders make movies that use every code of their
// format, ffmpeg decodes them to RGB, and every frame must equal the
// decoder's palette indexes shown through the movie's palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "aviframes.h"
#include "ffmpegtest.h"
#include "codecs/msrle.h"
#include "codecs/msvc.h"

namespace reelpack {
namespace {

using testing::Bytes;
using testing::PalettedCodec;

// Distinct colours, so that an RGB picture names its indexes exactly.
Bytes distinctPalette(std::size_t colours) {
    Bytes rgb;
    for (std::size_t i = 0; i < colours; ++i) {
        const auto step = static_cast<std::uint8_t>(i * (256 / colours));
        rgb.insert(rgb.end(), {step, static_cast<std::uint8_t>(255 - step), static_cast<std::uint8_t>(i * 37)});
    }
    return rgb;
}

// Pictures with something for every code: flat bands (runs, solid blocks),
// a two-colour checker (two-colour blocks, RLE4's alternating runs), noise
// (absolute runs, eight-colour blocks), a moving rectangle and scattered
// changed pixels (delta escapes, skips, early ends of line).
std::vector<Bytes> makePictures(int width, int height, int frames, int colours, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> anyColour(0, colours - 1);
    const auto w = static_cast<std::size_t>(width);
    Bytes picture(w * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t value = static_cast<std::uint8_t>((y / 5 + x / 23) % colours);
            if (x >= width / 2 && y < height / 3) value = static_cast<std::uint8_t>(((x + y) % 2) ? 3 % colours : 9 % colours);
            if (x < width / 3 && y >= height / 2) value = static_cast<std::uint8_t>(anyColour(random));
            picture[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = value;
        }
    }
    std::vector<Bytes> pictures;
    for (int frame = 0; frame < frames; ++frame) {
        if (frame > 0) {
            const int left = (frame * 7) % std::max(1, width - 8);
            const int top = (frame * 3) % std::max(1, height - 6);
            for (int y = top; y < std::min(height, top + 6); ++y)
                for (int x = left; x < std::min(width, left + 8); ++x)
                    picture[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] =
                        static_cast<std::uint8_t>((frame + 1) % colours);
            for (int dot = 0; dot < 6; ++dot)
                picture[std::uniform_int_distribution<std::size_t>(0, picture.size() - 1)(random)] =
                    static_cast<std::uint8_t>(anyColour(random));
        }
        pictures.push_back(picture);
    }
    return pictures;
}

// The kinds of code a frame uses, as bits: RLE encoded run 1, absolute run
// 2, end of line 4, end of picture 8, delta 16; Video 1 skip 1, solid 2,
// two-colour 4, eight-colour 8.
unsigned codeKinds(PalettedCodec codec, std::span<const std::uint8_t> data) {
    unsigned kinds = 0;
    std::size_t p = 0;
    while (p + 1 < data.size()) {
        const std::uint8_t a = data[p];
        const std::uint8_t b = data[p + 1];
        p += 2;
        if (codec == PalettedCodec::msvc8) {
            if (b >= 0x84 && b <= 0x87) kinds |= 1;
            else if (b < 0x80) kinds |= 4, p += 2;
            else if (b >= 0x90) kinds |= 8, p += 8;
            else kinds |= 2;
        } else if (a > 0) {
            kinds |= 1;
        } else if (b == 0 || b == 1) {
            kinds |= b == 0 ? 4u : 8u;
        } else if (b == 2) {
            kinds |= 16, p += 2;
        } else {
            const std::size_t bytes = codec == PalettedCodec::rle4 ? (b + 1u) / 2 : b;
            kinds |= 2, p += (bytes + 1) & ~std::size_t{1};
        }
    }
    return kinds;
}

struct PalettedMovie {
    std::string name;
    PalettedCodec codec;
    int width;
    int height;
    std::size_t keyInterval;
    aviwrite::FourCC handler;  // strh fccHandler (the recipe's unless given)
};

void PrintTo(const PalettedMovie& movie, std::ostream* os) { *os << movie.name; }

const PalettedMovie kMovies[] = {
    {"rle8_64x48", PalettedCodec::rle8, 64, 48, 0, "mrle"},
    {"rle8_odd_width_37x21_keys", PalettedCodec::rle8, 37, 21, 5, aviwrite::FourCC(0, 0, 0, 0)},
    {"rle8_wide_300x12", PalettedCodec::rle8, 300, 12, 0, "RLE "},
    {"rle4_64x48", PalettedCodec::rle4, 64, 48, 0, "mrle"},
    {"rle4_odd_width_33x17_keys", PalettedCodec::rle4, 33, 17, 4, "RLE4"},
    {"msvc8_64x48", PalettedCodec::msvc8, 64, 48, 0, "MSVC"},
    {"msvc8_1100x8_long_skips", PalettedCodec::msvc8, 1100, 8, 0, "CRAM"},
    {"msvc8_36x20_keys", PalettedCodec::msvc8, 36, 20, 3, "msvc"},
};

class PalettedFfmpeg : public testing::FfmpegTest, public ::testing::WithParamInterface<PalettedMovie> {
protected:
    PalettedFfmpeg() : FfmpegTest("reelpack-paletted") {}
};

void decodeFrame(PalettedCodec codec, std::span<const std::uint8_t> chunk, Bytes& picture, int width, int height) {
    switch (codec) {
        case PalettedCodec::rle8: decodeMsRle8(chunk.data(), chunk.size(), picture.data(), picture.size(), width, height); break;
        case PalettedCodec::rle4: decodeMsRle4(chunk.data(), chunk.size(), picture.data(), picture.size(), width, height); break;
        case PalettedCodec::msvc8: decodeMsvc8(chunk.data(), chunk.size(), picture.data(), picture.size(), width, height); break;
    }
}

TEST_P(PalettedFfmpeg, EveryFrameDecodesAsFfmpegShowsIt) {
    const PalettedMovie& movie = GetParam();
    const int colours = movie.codec == PalettedCodec::rle4 ? 16 : 256;
    const Bytes palette = distinctPalette(static_cast<std::size_t>(colours));
    const std::vector<Bytes> pictures = makePictures(movie.width, movie.height, 12, colours, 1700u + static_cast<unsigned>(movie.width));
    testing::MovieRecipe recipe =
        testing::palettedMovieRecipe(movie.codec, movie.width, movie.height, palette, pictures, movie.keyInterval);
    recipe.handler = movie.handler;
    const Bytes file = testing::buildAvi(recipe);
    const std::string avi = folder_.file("movie.avi");
    const std::string raw = folder_.file("frames.rgb24");
    testing::writeFile(avi, file);
    ASSERT_EQ(ffmpeg({"-i", avi, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw}), 0) << readLog();
    const Bytes shown = testing::readFile(raw);

    const auto chunks = testing::movieChunks(file);
    const std::size_t pixels = static_cast<std::size_t>(movie.width) * static_cast<std::size_t>(movie.height);
    ASSERT_EQ(chunks.size(), pictures.size());
    unsigned kinds = 0;
    for (const auto& chunk : chunks) kinds |= codeKinds(movie.codec, chunk);
    EXPECT_EQ(kinds, movie.codec == PalettedCodec::msvc8 ? 15u : 31u) << "the movie leaves codes untried";
    ASSERT_EQ(shown.size(), chunks.size() * pixels * 3);
    Bytes picture(pixels, 0);
    for (std::size_t frame = 0; frame < chunks.size(); ++frame) {
        decodeFrame(movie.codec, chunks[frame], picture, movie.width, movie.height);
        // Lossless codes give back the picture coded; Video 1 keeps two
        // indexes a quarter block, which ffmpeg must show all the same.
        if (movie.codec != PalettedCodec::msvc8) {
            ASSERT_EQ(picture, pictures[frame]) << "frame " << frame;
        }
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* wanted = shown.data() + (frame * pixels + i) * 3;
            const std::uint8_t* colour = palette.data() + picture[i] * 3;
            ASSERT_TRUE(std::equal(colour, colour + 3, wanted))
                << "frame " << frame << " pixel " << i % static_cast<std::size_t>(movie.width) << ", "
                << i / static_cast<std::size_t>(movie.width) << ": index " << int(picture[i]) << ", ffmpeg shows "
                << int(wanted[0]) << " " << int(wanted[1]) << " " << int(wanted[2]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, PalettedFfmpeg, ::testing::ValuesIn(kMovies),
                         [](const auto& info) { return info.param.name; });

std::string codecName(PalettedCodec codec) {
    return codec == PalettedCodec::rle8 ? "rle8" : codec == PalettedCodec::rle4 ? "rle4" : "msvc8";
}

// The makeavi tool's palettised movies of ffmpeg's test pattern: ffmpeg
// shows the RLE movies as the pattern reduced to the fixed palette, and
// every movie as the decoders paint it.
class MakeAviPaletted : public testing::FfmpegTest, public ::testing::WithParamInterface<PalettedCodec> {
protected:
    MakeAviPaletted() : FfmpegTest("reelpack-makeavi-paletted") {}
};

TEST_P(MakeAviPaletted, FfmpegShowsWhatTheDecodersPaint) {
    const PalettedCodec codec = GetParam();
    const int width = 96;
    const int height = 64;
    const std::string pattern = folder_.file("pattern.bgr24");
    const std::string avi = folder_.file("movie.avi");
    const std::string shownFile = folder_.file("shown.rgb24");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10", "-frames:v", "15", "-f", "rawvideo", "-pix_fmt", "bgr24", pattern}), 0) << readLog();
    ASSERT_EQ(testing::runCommand({REELPACK_BUILD_DIR "/makeavi", codecName(codec), "96", "64", "10", pattern, avi, "--key", "6"}, log_), 0) << readLog();
    ASSERT_EQ(ffmpeg({"-i", avi, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", shownFile}), 0) << readLog();
    const Bytes raw = testing::readFile(pattern);
    const Bytes file = testing::readFile(avi);
    const Bytes shown = testing::readFile(shownFile);
    const Bytes palette = testing::moviePaletteRgb(file);
    ASSERT_EQ(palette.size(), codec == PalettedCodec::rle4 ? 48u : 768u);

    const auto chunks = testing::movieChunks(file);
    const std::size_t pixels = static_cast<std::size_t>(width * height);
    ASSERT_EQ(chunks.size(), 15u);
    ASSERT_EQ(shown.size(), 15u * pixels * 3);
    Bytes picture(pixels, 0);
    std::size_t differentFromPattern = 0;
    for (std::size_t frame = 0; frame < chunks.size(); ++frame) {
        decodeFrame(codec, chunks[frame], picture, width, height);
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* wanted = shown.data() + (frame * pixels + i) * 3;
            const std::uint8_t* colour = palette.data() + picture[i] * 3;
            ASSERT_TRUE(std::equal(colour, colour + 3, wanted)) << "frame " << frame << " pixel " << i;
            // The pattern's colour, by the top bits of each channel.
            const std::uint8_t* bgr = raw.data() + (frame * pixels + i) * 3;
            const bool sixteen = codec == PalettedCodec::rle4;
            const std::uint8_t index = sixteen ? static_cast<std::uint8_t>((bgr[2] >> 7) << 3 | (bgr[1] >> 6) << 1 | bgr[0] >> 7)
                                               : static_cast<std::uint8_t>((bgr[2] & 0xE0) | (bgr[1] >> 5) << 2 | bgr[0] >> 6);
            differentFromPattern += picture[i] != index;
        }
    }
    if (codec != PalettedCodec::msvc8) {
        EXPECT_EQ(differentFromPattern, 0u) << "RLE is lossless";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MakeAviPaletted,
                         ::testing::Values(PalettedCodec::rle8, PalettedCodec::rle4, PalettedCodec::msvc8),
                         [](const auto& info) { return codecName(info.param); });

}  // namespace
}  // namespace reelpack
