// reelpack's files in the FLC players of other projects: ffmpeg, Pillow and
// GStreamer (tests/support/players).  One table of movies, all made by
// ffmpeg, by players.  Each movie is converted in the default mode and with
// "-delta"; the project's own player (tests/support/flcplay) plays the
// default file, and that is what the outside players must show, frame for
// frame and pixel for pixel:
//   - the "-delta" file in every player, the ring frame included (Pillow
//     stops at the header's frame count, before the ring frame);
//   - the default file in ffmpeg and Pillow; in GStreamer every frame but
//     the COPY ones (frame 0, noisy frames), for which it has no decoder.
// A player that is not installed skips its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "avibuilder.h"
#include "ffmpegtest.h"
#include "flccheck.h"
#include "flcplay.h"
#include "players.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::FlcPlayer;
using avi::readFile;
using avi::runCommand;

// What a movie's "-delta" file must hold for the movie to test what it is
// there for.
enum class Holds {
    LineDeltas,       // DELTA_FLC frames with changes
    UnchangedFrames,  // frames of line 0 with no packets
    WholeFrames,      // BYTE_RUN frames after frame 0
    AnyFrames,
};

struct PlayerMovie {
    const char* name;
    bool msvc;            // Video 1 by ffmpeg's msvideo1 encoder; else "DIB " through makeavi from ffmpeg's frames
    const char* source;   // ffmpeg's lavfi source
    const char* filters;  // applied to it, or ""
    int width, height, frames;
    Holds holds;
};

const PlayerMovie kMovies[] = {
    {"Dib", false, "testsrc2=size=64x48:rate=10", "", 64, 48, 6, Holds::LineDeltas},
    {"VideoOne", true, "testsrc2=size=160x120:rate=12", "", 160, 120, 6, Holds::LineDeltas},
    // Colour bars stand still: every frame after the first is unchanged.
    {"Still", true, "smptebars=size=64x48:rate=10", "", 64, 48, 5, Holds::UnchangedFrames},
    // Every pixel new in every frame: whole frames beat the deltas.  Noise
    // has no runs, so these are the frames where COPY was smaller.
    {"Noise", false, "nullsrc=size=64x48:rate=10", "geq=r=random(1)*255:g=random(2)*255:b=random(3)*255", 64, 48, 4,
     Holds::WholeFrames},
    // Lines of noise longer than 128 pixels: literals of 127 at most, as
    // GStreamer refuses a literal of 128 (count byte -128).
    {"WideNoise", false, "nullsrc=size=320x8:rate=10", "geq=r=random(1)*255:g=random(2)*255:b=random(3)*255", 320, 8, 3,
     Holds::WholeFrames},
    {"FourBySix", false, "testsrc2=size=64x48:rate=10", "scale=4:6", 4, 6, 5, Holds::AnyFrames},
    {"OneFrame", false, "testsrc2=size=64x48:rate=10", "", 64, 48, 1, Holds::AnyFrames},
};

void PrintTo(const PlayerMovie& movie, std::ostream* out) { *out << movie.name; }

constexpr FlcPlayer kPlayers[] = {FlcPlayer::Ffmpeg, FlcPlayer::Pillow, FlcPlayer::GStreamer};

::testing::AssertionResult holds(const Bytes& flc, Holds what) {
    const std::vector<avi::Frame> frames = avi::framesOf(flc);
    const auto any = [&](auto test) {
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (test(frames[i].picture())) return true;
        }
        return false;
    };
    const Bytes unchanged = {1, 0, 0, 0};
    bool found = true;
    switch (what) {
        case Holds::LineDeltas:
            found = any([&](const avi::Chunk& c) { return c.type == avi::kDeltaFlc && c.body != unchanged; });
            break;
        case Holds::UnchangedFrames:
            found = any([&](const avi::Chunk& c) { return c.type == avi::kDeltaFlc && c.body == unchanged; });
            break;
        case Holds::WholeFrames: found = any([](const avi::Chunk& c) { return c.type == avi::kByteRun; }); break;
        case Holds::AnyFrames: break;
    }
    if (found) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the \"-delta\" file lacks the frames the movie is there for";
}

::testing::AssertionResult wellFormed(const Bytes& flc) {
    const avi::FlcReport report = avi::checkFlcFile(flc);
    if (report.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report.problem;
}

class PlayersShow : public avi::FfmpegTest,
                    public ::testing::WithParamInterface<std::tuple<PlayerMovie, FlcPlayer>> {
protected:
    PlayersShow() : FfmpegTest("reelpack-players") {}

    void SetUp() override {
        FfmpegTest::SetUp();  // ffmpeg makes the movies
        if (IsSkipped()) return;
        const FlcPlayer player = std::get<1>(GetParam());
        if (!avi::playerAvailable(player)) GTEST_SKIP() << avi::playerName(player) << " is not installed";
    }

    std::string makeMovie(const PlayerMovie& shape) {
        const std::string movie = folder_.file("movie.avi");
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", shape.source, "-frames:v", std::to_string(shape.frames)};
        if (*shape.filters != '\0') arguments.insert(arguments.end(), {"-vf", shape.filters});
        if (shape.msvc) {
            arguments.insert(arguments.end(), {"-c:v", "msvideo1", movie});
            EXPECT_EQ(ffmpeg(arguments), 0) << readLog();
            return movie;
        }
        const std::string raw = folder_.file("frames.bgr24");
        arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24", raw});
        EXPECT_EQ(ffmpeg(arguments), 0) << readLog();
        EXPECT_EQ(runCommand({REELPACK_BUILD_DIR "/makeavi", "dib", std::to_string(shape.width),
                              std::to_string(shape.height), "10", raw, movie},
                             log_),
                  0)
            << readLog();
        return movie;
    }
};

TEST_P(PlayersShow, TheDefaultModesPictures) {
    const auto& [shape, player] = GetParam();
    const std::string movie = makeMovie(shape);
    const std::string plain = convertCopy(movie, "plain.avi", {});
    const std::string delta = convertCopy(movie, "delta.avi", {"-delta"});
    const Bytes plainFile = readFile(plain);
    const Bytes deltaFile = readFile(delta);
    ASSERT_TRUE(wellFormed(plainFile));
    // Not fatal: what the players make of a file that breaks a rule is the
    // point of the test.
    EXPECT_TRUE(wellFormed(deltaFile));
    EXPECT_TRUE(holds(deltaFile, shape.holds));

    // The default mode's pictures: the movie's frames and the ring frame.
    const avi::Playback reference = avi::play(plainFile);
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.frames.size(), static_cast<std::size_t>(shape.frames) + 1);
    const std::size_t shownFrames = player == FlcPlayer::Pillow ? reference.frames.size() - 1 : reference.frames.size();
    Bytes expected;
    for (std::size_t i = 0; i < shownFrames; ++i) {
        const Bytes rgb = avi::coloursOf(reference.frames[i]);
        expected.insert(expected.end(), rgb.begin(), rgb.end());
    }

    const std::string name = avi::playerName(player);
    const avi::PlayerShow shownDelta = avi::playFlc(player, delta, shape.width, folder_, log_);
    EXPECT_TRUE(shownDelta.completed) << name << " stopped with an error: " << readLog();
    EXPECT_TRUE(avi::sameVideo(name + " (-delta)", shownDelta.rgb, expected, shape.width, shape.height));

    const avi::PlayerShow shownPlain = avi::playFlc(player, plain, shape.width, folder_, log_);
    EXPECT_TRUE(shownPlain.completed) << name << " stopped with an error: " << readLog();
    if (player != FlcPlayer::GStreamer) {
        EXPECT_TRUE(avi::sameVideo(name + " (default mode)", shownPlain.rgb, expected, shape.width, shape.height));
        return;
    }
    // GStreamer has no COPY decoder and keeps the picture before (black
    // for frame 0); every other frame of the default mode is a whole
    // BYTE_RUN picture and shows right.
    const std::vector<avi::Frame> frames = avi::framesOf(plainFile);
    ASSERT_EQ(shownPlain.rgb.size(), expected.size());
    const std::size_t frameBytes = expected.size() / shownFrames;
    for (std::size_t i = 0; i < shownFrames; ++i) {
        if (frames[i].picture().type == avi::kCopy) continue;
        const auto first = static_cast<std::ptrdiff_t>(i * frameBytes), last = first + static_cast<std::ptrdiff_t>(frameBytes);
        EXPECT_TRUE(std::equal(shownPlain.rgb.begin() + first, shownPlain.rgb.begin() + last, expected.begin() + first))
            << "GStreamer (default mode), frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, PlayersShow, ::testing::Combine(::testing::ValuesIn(kMovies), ::testing::ValuesIn(kPlayers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "In" +
                                    avi::playerName(std::get<1>(info.param));
                         });

}  // namespace
