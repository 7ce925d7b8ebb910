// reelpack between two outside parties, beyond the forms table of
// forms_test: ffmpeg makes the movies, the real program converts them, and
// ffmpeg plays the FLC files back — the header of a worked example, a
// dropped frame, and a ring frame decoded from its own data.  Every pixel of
// every frame it shows must be the AVI's picture as ffmpeg decodes it,
// reduced to the fixed 3-3-2 palette.
//
// ffmpeg's FLC decoder ignores the header's frame count and shows every frame
// in the file, so a movie of F frames plays back as F + 1 pictures: the last
// one is the ring frame, decoded from its own data (see RingFrameIsDecodedFromItsOwnData).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "ffmpegtest.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
namespace fs = std::filesystem;
using avi::Bytes;
using avi::readFile;
using avi::runCommand;
using avi::writeFile;

using avi::reduceToPalette;
using avi::sameFrames;

class Ffmpeg : public avi::FfmpegTest {
protected:
    Ffmpeg() : FfmpegTest("reelpack-interop") {}

    int convert(const std::string& movie) { return runCommand({REELPACK_BINARY, movie}, log_); }
};

// The worked example of the header: 320 x 240, 100 frames at 15 a second.
TEST_F(Ffmpeg, HeaderOfA320By240MovieOf100Frames) {
    const std::string movie = makeTestPatternMovie("movie.avi", true, 320, 240, 15, 100);
    ASSERT_EQ(convert(movie), 0) << readLog();
    const Bytes flc = readFile(movie + ".flc");
    ASSERT_GT(flc.size(), 128u + 16 + 778 + 6);
    EXPECT_EQ(avi::readU32(flc, 0), 7837728u) << "size estimate";
    EXPECT_EQ(avi::readU16(flc, 4), 0xAF12);
    EXPECT_EQ(avi::readU16(flc, 6), 100) << "frames";
    EXPECT_EQ(avi::readU16(flc, 8), 320);
    EXPECT_EQ(avi::readU16(flc, 10), 240);
    EXPECT_EQ(avi::readU16(flc, 16), 66) << "speed";
    EXPECT_EQ(avi::readU32(flc, 128), 77600u) << "frame 0";
    EXPECT_EQ(avi::readU32(flc, 128 + 16 + 778), 76806u) << "frame 0's data chunk";
    EXPECT_EQ(avi::readU16(flc, 128 + 16 + 778 + 4), 16) << "COPY";

    // And every frame of it plays back as ffmpeg decodes the movie.
    Bytes expected = decode(movie);
    const std::size_t frameBytes = 320 * 240 * 3;
    ASSERT_EQ(expected.size(), 100 * frameBytes);
    const Bytes first(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    expected.insert(expected.end(), first.begin(), first.end());
    reduceToPalette(expected);
    EXPECT_TRUE(sameFrames(decode(movie + ".flc"), expected, 320, 240));
}

// ffmpeg's AVI writer fills a gap in the frame times with an empty chunk (a
// dropped frame).  ffmpeg's own decoder passes over it; the FLC shows the
// picture before it once more, so the frame count stays.
TEST_F(Ffmpeg, DroppedFrameRepeatsThePictureBefore) {
    const int width = 64, height = 48;
    const std::string movie = folder_.file("gap.avi");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "6", "-vf",
                      "select='not(eq(n\\,2))'", "-fps_mode", "passthrough", "-c:v", "msvideo1", movie}),
              0)
        << readLog();
    const std::vector<std::uint32_t> sizes = avi::movieChunkSizes(readFile(movie), "00dc");
    ASSERT_EQ(sizes.size(), 7u);
    ASSERT_EQ(sizes[2], 0u) << "the dropped frame";

    const Bytes source = decode(movie);
    const std::size_t frameBytes = width * height * 3;
    ASSERT_EQ(source.size(), 6 * frameBytes) << "ffmpeg passes over the empty chunk";
    const auto frame = [&](std::size_t i) {
        return Bytes(source.begin() + static_cast<std::ptrdiff_t>(i * frameBytes),
                     source.begin() + static_cast<std::ptrdiff_t>((i + 1) * frameBytes));
    };
    Bytes expected;
    for (const std::size_t i : {0, 1, 1, 2, 3, 4, 5, 0}) {
        const Bytes picture = frame(i);
        expected.insert(expected.end(), picture.begin(), picture.end());
    }
    reduceToPalette(expected);
    ASSERT_EQ(convert(movie), 0) << readLog();
    EXPECT_TRUE(sameFrames(decode(movie + ".flc"), expected, width, height));
}

// A Video 1 movie whose first frame leaves its top block row alone: the ring
// frame paints that frame's blocks onto the last picture, so it differs from
// frame 0, and ffmpeg shows it as the last of F + 1 frames.
TEST_F(Ffmpeg, RingFrameIsDecodedFromItsOwnData) {
    const int width = 16, height = 8;  // two rows of four blocks
    const std::uint16_t green555 = 0x03E0, blue555 = 0x001F;
    // Frame 0 paints the bottom block row and skips the top one.
    const avi::MsvcBlocks bottomRowGreen = {green555, green555, green555, green555, {}, {}, {}, {}};
    const avi::MsvcBlocks allBlue(8, blue555);
    const avi::MovieRecipe recipe = avi::msvcMovieRecipe(width, height, {bottomRowGreen, allBlue});
    const std::string movie = folder_.file("ring.avi");
    writeFile(movie, avi::buildAvi(recipe));
    ASSERT_EQ(convert(movie), 0) << readLog();

    // Palette colours: green 0x1C is (0, 252, 0), blue 0x03 is (0, 0, 255).
    const auto picture = [&](std::array<std::uint8_t, 3> top, std::array<std::uint8_t, 3> bottom) {
        Bytes rgb;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) rgb.insert(rgb.end(), y < 4 ? top.begin() : bottom.begin(), y < 4 ? top.end() : bottom.end());
        return rgb;
    };
    const std::array<std::uint8_t, 3> black{0, 0, 0}, green{0, 252, 0}, blue{0, 0, 255};
    Bytes expected = picture(black, green);  // frame 0 on a black start
    const Bytes frame1 = picture(blue, blue), ring = picture(blue, green);
    expected.insert(expected.end(), frame1.begin(), frame1.end());
    expected.insert(expected.end(), ring.begin(), ring.end());
    EXPECT_TRUE(sameFrames(decode(movie + ".flc"), expected, width, height));
}

}  // namespace
