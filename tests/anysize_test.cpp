// Pictures of any width and height, end to end: ffmpeg makes each movie
// (uncompressed at the size itself; Video 1 and Cinepak, whose ffmpeg
// encoders take multiples of 4 only, coded at the next multiple of 4 with
// the size wanted written into the headers; RLE8 by the project's writer
// from ffmpeg's frames), the real program converts it in the default mode
// and with -delta, and every player shows every frame as ffmpeg decodes the
// AVI: exactly for the palettised movie, reduced to the 3-3-2 palette for
// the others.  ffmpeg and GStreamer show the ring frame too (frame 0 again);
// Pillow stops before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "ffmpegtest.h"
#include "flccheck.h"
#include "players.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::FlcPlayer;

enum class Form { bgr24, video1, cinepak, rle8 };

struct SizeCase {
    const char* name;
    Form form;
    int width, height;
    int frames = 3;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

const SizeCase kSizes[] = {
    {"Bgr24Wide480p", Form::bgr24, 854, 480},  {"Bgr24Width318", Form::bgr24, 318, 240},
    {"Bgr24Odd321x241", Form::bgr24, 321, 241}, {"Bgr24TwoByTwo", Form::bgr24, 2, 2, 4},
    {"Bgr24OneByOne", Form::bgr24, 1, 1, 4},     {"Video1Wide480p", Form::video1, 854, 480},
    {"Video1Width322", Form::video1, 322, 240},  {"CinepakWide480p", Form::cinepak, 854, 480},
    {"Cinepak322x242", Form::cinepak, 322, 242}, {"Rle8Odd321x241", Form::rle8, 321, 241},
};

// The next multiple of 4.
int roundUp4(int value) { return (value + 3) / 4 * 4; }

class AnySize : public avi::FfmpegTest, public ::testing::WithParamInterface<SizeCase> {
protected:
    AnySize() : FfmpegTest("reelpack-anysize") {}

    // ffmpeg's RGB test pattern (any size, odd ones too).
    std::string pattern(int width, int height) const {
        return "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=10";
    }

    // Writes the size wanted into the main header, the stream header's frame
    // rectangle and the format.
    void writeSize(Bytes& movie, int width, int height) {
        const std::string text(movie.begin(), movie.end());
        const std::size_t main = text.find("avih") + 8, stream = text.find("strh") + 8, format = text.find("strf") + 8;
        ASSERT_LT(format, movie.size());
        avi::patchU32(movie, main + 32, static_cast<std::uint32_t>(width));
        avi::patchU32(movie, main + 36, static_cast<std::uint32_t>(height));
        avi::patchU32(movie, stream + 52, static_cast<std::uint32_t>(width) | static_cast<std::uint32_t>(height) << 16);
        avi::patchU32(movie, format + 4, static_cast<std::uint32_t>(width));
        avi::patchU32(movie, format + 8, static_cast<std::uint32_t>(height));
    }

    std::string makeMovie(const SizeCase& c) {
        const std::string movie = folder_.file("movie.avi");
        const std::string frames = std::to_string(c.frames);
        switch (c.form) {
            case Form::bgr24:
                EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", pattern(c.width, c.height), "-frames:v", frames, "-c:v",
                                  "rawvideo", "-pix_fmt", "bgr24", movie}),
                          0)
                    << readLog();
                break;
            case Form::video1:
            case Form::cinepak: {
                const std::string coded = folder_.file("coded.avi");
                EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", pattern(roundUp4(c.width), roundUp4(c.height)), "-frames:v",
                                  frames, "-c:v", c.form == Form::video1 ? "msvideo1" : "cinepak", coded}),
                          0)
                    << readLog();
                Bytes bytes = avi::readFile(coded);
                writeSize(bytes, c.width, c.height);
                avi::writeFile(movie, bytes);
                break;
            }
            case Form::rle8: {
                const std::string raw = folder_.file("frames.bgr24");
                EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", pattern(c.width, c.height), "-frames:v", frames, "-f",
                                  "rawvideo", "-pix_fmt", "bgr24", raw}),
                          0)
                    << readLog();
                EXPECT_EQ(avi::runCommand({REELPACK_BUILD_DIR "/makeavi", "rle8", std::to_string(c.width),
                                           std::to_string(c.height), "10", raw, movie, "--key", "2"},
                                          log_),
                          0)
                    << readLog();
                break;
            }
        }
        return movie;
    }
};

TEST_P(AnySize, EveryPlayerShowsEveryFrameAsFfmpegDecodesTheMovie) {
    const SizeCase& c = GetParam();
    const std::string movie = makeMovie(c);
    const Bytes source = decode(movie);
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3;
    ASSERT_EQ(source.size(), frameBytes * static_cast<std::size_t>(c.frames)) << readLog();
    // The movie's frames, then the ring frame: frame 0 again.
    Bytes expected = source;
    expected.insert(expected.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    if (c.form != Form::rle8) avi::reduceToPalette(expected);
    const Bytes withoutRing(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(frameBytes));

    for (const std::string mode : {"", "-delta"}) {
        SCOPED_TRACE(mode.empty() ? "default mode" : mode);
        const std::string flc = folder_.file("movie" + mode + ".flc");
        std::vector<std::string> command = {REELPACK_BINARY};
        if (!mode.empty()) command.push_back(mode);
        command.insert(command.end(), {"-o", flc, movie});
        ASSERT_EQ(avi::runCommand(command, log_), 0) << readLog();
        const Bytes file = avi::readFile(flc);
        const auto report = avi::checkFlcFile(file);
        ASSERT_TRUE(report.ok()) << report.problem;
        EXPECT_EQ(report.frameCount, static_cast<std::uint32_t>(c.frames + 1));
        EXPECT_EQ(avi::readU16(file, 6), c.frames);
        for (const FlcPlayer player : {FlcPlayer::Ffmpeg, FlcPlayer::Pillow, FlcPlayer::GStreamer}) {
            const std::string name = avi::playerName(player);
            if (!avi::playerAvailable(player)) {
                ADD_FAILURE() << name << " is not installed";
                continue;
            }
            const avi::PlayerShow shown = avi::playFlc(player, flc, c.width, folder_, log_);
            EXPECT_TRUE(shown.completed) << name << ": " << readLog();
            const Bytes& wanted = player == FlcPlayer::Pillow ? withoutRing : expected;
            if (player == FlcPlayer::GStreamer && c.height == 1) {
                // GStreamer's flxdec shows frame 0 of a picture one row high
                // and then that picture again, whatever the later frames
                // change, in BYTE_RUN and line-delta chunks alike (files of
                // 4 x 1 pixels from before any width was read show it too).
                ASSERT_EQ(shown.rgb.size(), wanted.size()) << name;
                EXPECT_TRUE(avi::sameVideo(name, Bytes(shown.rgb.begin(), shown.rgb.begin() + frameBytes),
                                           Bytes(wanted.begin(), wanted.begin() + frameBytes),
                                           static_cast<std::size_t>(c.width), 1));
                continue;
            }
            EXPECT_TRUE(avi::sameVideo(name, shown.rgb, wanted, static_cast<std::size_t>(c.width),
                                       static_cast<std::size_t>(c.height)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnySize, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
