// reelpack between two outside parties: ffmpeg makes the movies (Microsoft
// Video 1 with its msvideo1 encoder, uncompressed ones through the project's
// makeavi tool from ffmpeg's raw frames), the real program converts them, and
// ffmpeg plays the FLC files back.  Every pixel of every frame it shows, the
// ring frame included, must be the AVI's picture as ffmpeg decodes it, reduced
// to the fixed 3-3-2 palette.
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

// The sizes of the chunks with the given id in an AVI's movie list, in order.
std::vector<std::uint32_t> chunkSizes(const Bytes& file, const std::string& wanted) {
    std::vector<std::uint32_t> sizes;
    const std::string text(file.begin(), file.end());
    std::size_t at = text.find("movi");
    if (at == std::string::npos) return sizes;
    for (at += 4; at + 8 <= file.size();) {
        const std::string id = text.substr(at, 4);
        const std::uint32_t size = avi::readU32(file, at + 4);
        if (id == "idx1") break;
        if (id == "LIST") {
            at += 12;
            continue;
        }
        if (id == wanted) sizes.push_back(size);
        at += 8 + size + (size & 1);
    }
    return sizes;
}

// ---- the movies ----------------------------------------------------------------------

struct MovieShape {
    const char* name;
    bool msvc;  // else "DIB " through makeavi
    bool sound;
    int width, height, fps, frames;
    bool topDown = false;    // "DIB " rows stored top row first (negative height)
    bool oddSound = false;   // 8-bit sound in chunks of 333 bytes, each with a pad byte
};

const MovieShape kMovies[] = {
    {"DibFromMakeavi", false, false, 64, 48, 10, 5},
    {"DibFromMakeaviWithSound", false, true, 96, 64, 12, 6},
    {"DibTopDownFromMakeavi", false, false, 64, 48, 10, 4, true},
    {"MsvcFromFfmpeg", true, false, 160, 120, 12, 6},
    {"MsvcFromFfmpegWithSound", true, true, 64, 48, 10, 5},
    {"MsvcFromFfmpegWithOddSoundChunks", true, true, 64, 48, 10, 5, false, true},
};

class Ffmpeg : public avi::FfmpegTest {
protected:
    Ffmpeg() : FfmpegTest("reelpack-interop") {}

    // Makes movie.avi of the given shape; returns its name.
    std::string makeMovie(const MovieShape& shape) {
        const std::string movie = folder_.file("movie.avi");
        const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
        const std::string pattern = "testsrc2=size=" + size + ":rate=" + std::to_string(shape.fps);
        const std::string tone =
            std::string("sine=frequency=440:sample_rate=8000") + (shape.oddSound ? ":samples_per_frame=333" : "");
        if (shape.msvc) {
            std::vector<std::string> arguments = {"-f", "lavfi", "-i", pattern};
            if (shape.sound) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", tone});
            arguments.insert(arguments.end(), {"-frames:v", std::to_string(shape.frames), "-c:v", "msvideo1"});
            if (shape.sound) {
                arguments.insert(arguments.end(),
                                 {"-c:a", shape.oddSound ? "pcm_u8" : "pcm_s16le", "-ac", "1", "-shortest"});
            }
            arguments.push_back(movie);
            EXPECT_EQ(ffmpeg(arguments), 0) << readLog();
            if (shape.oddSound) {
                const std::vector<std::uint32_t> sizes = chunkSizes(readFile(movie), "01wb");
                EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](std::uint32_t size) { return size % 2 == 1; }));
            }
            return movie;
        }
        const std::string frames = folder_.file("frames.bgr24");
        EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", pattern, "-frames:v", std::to_string(shape.frames), "-f", "rawvideo",
                          "-pix_fmt", "bgr24", frames}),
                  0)
            << readLog();
        std::vector<std::string> makeavi = {REELPACK_BUILD_DIR "/makeavi", "dib", std::to_string(shape.width),
                                            std::to_string(shape.height), std::to_string(shape.fps), frames, movie};
        if (shape.sound) {
            const std::string samples = folder_.file("sound.s16le");
            EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", tone + ":duration=2", "-f", "s16le", "-ac", "1", samples}), 0)
                << readLog();
            makeavi.insert(makeavi.end(), {"--audio", samples, "--rate", "8000", "--channels", "1"});
        }
        if (shape.topDown) makeavi.push_back("--top-down");
        EXPECT_EQ(runCommand(makeavi, log_), 0) << readLog();
        return movie;
    }

    int convert(const std::string& movie) { return runCommand({REELPACK_BINARY, movie}, log_); }
};

class FfmpegRoundTrip : public Ffmpeg, public ::testing::WithParamInterface<MovieShape> {};

TEST_P(FfmpegRoundTrip, EveryPixelOfEveryFrameAndTheRingFrame) {
    const MovieShape& shape = GetParam();
    const std::string movie = makeMovie(shape);
    const Bytes source = decode(movie);
    const std::size_t frameBytes = static_cast<std::size_t>(shape.width * shape.height * 3);
    ASSERT_EQ(source.size(), frameBytes * static_cast<std::size_t>(shape.frames)) << readLog();

    if (shape.msvc) {
        // The codec's colours have 5 bits; ffmpeg widens them to 8 bits with
        // their own top bits below, so the top bits the palette keeps are the
        // 5-bit value's own.
        const Bytes words = decode(movie, "rgb555le");
        ASSERT_EQ(words.size() * 3, source.size() * 2);
        for (std::size_t pixel = 0; pixel < words.size() / 2; ++pixel) {
            const unsigned word = words[2 * pixel] | words[2 * pixel + 1] << 8;
            ASSERT_EQ((word >> 10 & 31) >> 2, source[3 * pixel] >> 5u) << pixel;
            ASSERT_EQ((word >> 5 & 31) >> 2, source[3 * pixel + 1] >> 5u) << pixel;
            ASSERT_EQ((word & 31) >> 3, source[3 * pixel + 2] >> 6u) << pixel;
        }
    }

    ASSERT_EQ(convert(movie), 0) << readLog();
    const Bytes shown = decode(movie + ".flc");

    // The movie's frames, then the ring frame: the first chunk decoded again.
    // A "DIB " frame is whole; ffmpeg's first Video 1 frame is a key frame
    // that codes every block.  Either way the ring frame shows frame 0.
    Bytes expected = source;
    expected.insert(expected.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    reduceToPalette(expected);
    EXPECT_TRUE(sameFrames(shown, expected, shape.width, shape.height));
}

INSTANTIATE_TEST_SUITE_P(Movies, FfmpegRoundTrip, ::testing::ValuesIn(kMovies),
                         [](const auto& info) { return std::string(info.param.name); });

// The worked example of the header: 320 x 240, 100 frames at 15 a second.
TEST_F(Ffmpeg, HeaderOfA320By240MovieOf100Frames) {
    const MovieShape shape{"", true, false, 320, 240, 15, 100};
    const std::string movie = makeMovie(shape);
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
    const std::vector<std::uint32_t> sizes = chunkSizes(readFile(movie), "00dc");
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
