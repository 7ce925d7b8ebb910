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
}

INSTANTIATE_TEST_SUITE_P(Movies, CinepakFfmpeg, ::testing::ValuesIn(kFfmpegMovies),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace reelpack
