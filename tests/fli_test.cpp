// FLI output ("-fli") and the timing of every output ("-fps"): the rule
// that picks the movie frame each output frame shows, the FLI line delta,
// the strict reader that stands for the strictest FLI engines (and that it
// refuses each fault planted in a good file), the 6-bit palette rule, and
// whole runs on movies ffmpeg writes, played back by ffmpeg, Pillow and
// GStreamer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "colour/bestcolour.h"
#include "colour/colourhistogram.h"
#include "colour/dither.h"
#include "colour/moviepalette.h"
#include "colour/shownpalette.h"
#include "ffmpegtest.h"
#include "flc/flilinedelta.h"
#include "flcread.h"
#include "fliread.h"
#include "memoryrun.h"
#include "players.h"
#include "run/frametiming.h"
#include "testfiles.h"

namespace {

namespace t = reelpack::testing;
using reelpack::FrameRate;
using reelpack::FrameTiming;
using t::Bytes;

constexpr std::size_t kPixels = 320 * 200;

// ---- the timing rule ----

struct TimingCase {
    const char* name;
    std::int64_t scale, rate;  // the movie: rate / scale frames a second
    std::uint32_t ticks;       // 70: FLI; 1000: FLC
    const char* fps;           // "-fps", or "" for the movie's own rate
    std::uint64_t delay;       // ticks a frame
    std::int64_t movieFrames, outputFrames;
};

const TimingCase kTimings[] = {
    {"Fli25", 1, 25, 70, "", 3, 30, 28},            // 2.8 ticks: 3, frames dropped
    {"Fli30", 1, 30, 70, "", 2, 30, 35},            // 2.33 ticks: 2, frames repeated
    {"Fli2997", 1001, 30000, 70, "", 2, 30, 36},    // 2.336 ticks: 2
    {"Fli12", 1, 12, 70, "", 6, 12, 12},            // 5.83 ticks: 6
    {"Fli70", 1, 70, 70, "", 1, 10, 10},            // one tick, every frame once
    {"Fli200", 1, 200, 70, "", 1, 40, 14},          // faster than a tick: at least 1
    {"FliAsked10", 1, 25, 70, "10", 7, 25, 10},
    {"FliAsked12.5", 1, 25, 70, "12.5", 6, 25, 12},  // 5.6 ticks: 6
    {"FlcAsked15", 1, 25, 1000, "15", 67, 25, 15},   // 66.7 ms: 67
    {"FlcAsked29.97", 1, 25, 1000, "29.97", 33, 25, 31},
    {"FlcAsked0.5", 1, 25, 1000, "0.5", 2000, 50, 1},
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

// The delay is the nearest whole number of ticks (at least 1); output frame k
// shows the movie frame on screen at k x delay; the output lasts as long as
// the movie within one frame.
TEST_P(Timing, DelayFramesAndTheFrameEachShows) {
    const TimingCase& c = GetParam();
    FrameRate wanted;
    if (*c.fps != '\0') {
        ASSERT_TRUE(reelpack::readFrameRate(c.fps, wanted));
    }
    const FrameTiming timing = FrameTiming::retimed(c.scale, c.rate, c.ticks, wanted);
    EXPECT_EQ(timing.delay(), c.delay);
    ASSERT_EQ(timing.outputFrames(c.movieFrames), c.outputFrames);
    const long double frameTime = static_cast<long double>(c.scale) / c.rate;  // seconds
    const long double outputTime = static_cast<long double>(c.delay) / c.ticks;
    for (std::int64_t k = 0; k < c.outputFrames; ++k) {
        const auto onScreen = static_cast<std::int64_t>(k * outputTime / frameTime + 1e-9L);
        ASSERT_EQ(timing.movieFrameOf(k), onScreen) << "output frame " << k;
        ASSERT_LT(timing.movieFrameOf(k), c.movieFrames);
    }
    const long double lasts = c.outputFrames * outputTime, movieLasts = c.movieFrames * frameTime;
    EXPECT_LT(std::abs(static_cast<double>(lasts - movieLasts)), static_cast<double>(outputTime) + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rates, Timing, ::testing::ValuesIn(kTimings),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(TimingRule, AMovieWithoutFrameTimeShowsEachFrameOnce) {
    const FrameTiming timing = FrameTiming::retimed(0, 25, 70, FrameRate{});
    EXPECT_TRUE(timing.showsEveryFrame());
    EXPECT_EQ(timing.delay(), 1u);
    EXPECT_EQ(timing.outputFrames(17), 17);
    EXPECT_EQ(timing.movieFrameOf(9), 9);
}

TEST(TimingRule, TheSummarySaysTheRateAndWhatWasRepeatedOrDropped) {
    EXPECT_EQ(FrameTiming::retimed(1, 25, 70, FrameRate{}).summary(30),
              "Frame rate 23.33 (a frame every 3/70 s) for the movie's 25: 28 frames, 2 dropped");
    EXPECT_EQ(FrameTiming::retimed(1, 30, 70, FrameRate{}).summary(30),
              "Frame rate 35 (a frame every 2/70 s) for the movie's 30: 35 frames, 5 repeated");
    EXPECT_EQ(FrameTiming::retimed(1, 10, 1000, FrameRate{}).summary(4),
              "Frame rate 10 (a frame every 100 ms) for the movie's 10: 4 frames, none repeated or dropped");
}

TEST(TimingRule, FrameRatesAreWholeOrDecimalNumbersAboveZero) {
    struct Read {
        const char* text;
        bool good;
        std::uint64_t numerator, denominator;
    };
    const Read reads[] = {{"25", true, 25, 1},       {"29.97", true, 2997, 100}, {"0.5", true, 5, 10},
                          {"12.", true, 12, 1},      {".5", true, 5, 10},        {"", false, 0, 0},
                          {"0", false, 0, 0},        {"0.000", false, 0, 0},     {"-5", false, 0, 0},
                          {"1e3", false, 0, 0},      {"1.2.3", false, 0, 0},     {"25fps", false, 0, 0},
                          {"1234567890", false, 0, 0}, {"1.1234567", false, 0, 0}, {".", false, 0, 0}};
    for (const Read& read : reads) {
        FrameRate rate;
        EXPECT_EQ(reelpack::readFrameRate(read.text, rate), read.good) << read.text;
        if (read.good) {
            EXPECT_EQ(rate.numerator, read.numerator) << read.text;
            EXPECT_EQ(rate.denominator, read.denominator) << read.text;
        }
    }
}

// ---- the line delta ----

struct DeltaCase {
    const char* name;
    std::function<void(Bytes& before, Bytes& after, std::mt19937& random)> make;
};

void noise(Bytes& picture, std::mt19937& random) {
    for (auto& pixel : picture) pixel = static_cast<std::uint8_t>(random());
}

const DeltaCase kDeltas[] = {
    {"NoChange", [](Bytes& b, Bytes& a, std::mt19937& r) { noise(b, r); a = b; }},
    {"OnePixel", [](Bytes& b, Bytes& a, std::mt19937& r) { noise(b, r); a = b; a[150 * 320 + 77] ^= 1; }},
    {"EveryPixel", [](Bytes& b, Bytes& a, std::mt19937& r) { noise(b, r); noise(a, r); }},
    {"FarRightOnly", [](Bytes& b, Bytes& a, std::mt19937&) { a = b; for (int y = 0; y < 200; y += 7) a[y * 320 + 300] = 9; }},
    {"LastColumnAndFirst", [](Bytes& b, Bytes& a, std::mt19937&) { a = b; a[319] = 1; a[199 * 320] = 2; }},
    {"EveryOtherPixel", [](Bytes& b, Bytes& a, std::mt19937&) { a = b; for (std::size_t i = 0; i < a.size(); i += 2) a[i] = 5; }},
    {"RunsLongerThanAPacket", [](Bytes& b, Bytes& a, std::mt19937&) { a.assign(b.size(), 200); }},
    {"RunsAndLiteralsMixed", [](Bytes& b, Bytes& a, std::mt19937& r) {
         noise(b, r);
         a = b;
         for (std::size_t i = 0; i < a.size(); ++i) a[i] = (i / 5) % 3 == 0 ? 7 : static_cast<std::uint8_t>(r());
     }},
    // Two runs and a literal every few pixels: the most packets a line can ask for.
    {"ManyPacketsALine", [](Bytes& b, Bytes& a, std::mt19937&) {
         for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i % 3 == 2 ? i : i / 3 % 2 * 100);
         b.assign(a.size(), 255);
     }},
};

class LineDelta : public ::testing::TestWithParam<DeltaCase> {};

// The body turns the picture before into the picture after, under the strict
// reader (exact packet counts, no packet of size 0, nothing left over).
TEST_P(LineDelta, TakesThePictureBeforeToThePictureAfter) {
    std::mt19937 random(28);
    Bytes before(kPixels, 0), after(kPixels, 0);
    GetParam().make(before, after, random);
    std::vector<std::uint8_t> body(200000, 0xEE);
    const std::int32_t length = reelpack::encodeLineDelta(before.data(), after.data(), 320, 200, body.data(), body.size());
    ASSERT_GE(length, 4);
    EXPECT_EQ(body[static_cast<std::size_t>(length)], 0xEE) << "written past the body";
    body[static_cast<std::size_t>(length)] = 0;  // the pad byte the writer puts after an odd length
    Bytes shown = before;
    EXPECT_EQ(t::walkDeltaFli({body.data(), static_cast<std::size_t>(length) + length % 2}, shown.data()), "");
    EXPECT_TRUE(shown == after);
    if (before == after) {
        EXPECT_EQ(length, 4);
    }
    // A body one byte short of its length gives up without writing past it.
    std::vector<std::uint8_t> shortOutput(static_cast<std::size_t>(length), 0xEE);
    EXPECT_EQ(reelpack::encodeLineDelta(before.data(), after.data(), 320, 200, shortOutput.data(),
                                        static_cast<std::size_t>(length) - 1),
              -1);
    EXPECT_EQ(shortOutput.back(), 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Changes, LineDelta, ::testing::ValuesIn(kDeltas),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the 6-bit palette ----

TEST(SixBitPalette, ShownColoursAreThoseA6BitPaletteStoresExactly) {
    for (int value = 0; value < 256; ++value) {
        const auto v = static_cast<std::uint8_t>(value);
        const std::uint8_t stored = reelpack::to6Bits(v);
        ASSERT_LE(stored, 63);
        const std::uint8_t shown = reelpack::shownComponent(v, reelpack::PaletteDepth::Vga6);
        EXPECT_EQ(shown, t::widenExactly(stored));
        EXPECT_EQ(reelpack::to6Bits(shown), stored) << value;
        // The nearest of the 64 shown levels.
        for (int other = 0; other < 64; ++other) {
            EXPECT_LE(std::abs(value * 63 - stored * 255), std::abs(value * 63 - other * 255)) << value;
        }
        EXPECT_EQ(reelpack::shownComponent(v, reelpack::PaletteDepth::Full8), v);
    }
}

bool isShown(const reelpack::Myrgb& entry) {
    const auto shown = [](std::uint8_t v) { return reelpack::shownComponent(v, reelpack::PaletteDepth::Vga6) == v; };
    return shown(entry.red) && shown(entry.green) && shown(entry.blue);
}

// -best's and -global's palettes for a 6-bit output hold shown colours
// only, and colours that show as one take one entry.
TEST(SixBitPalette, BestAndGlobalPalettesAreBuiltFromShownColours) {
    std::mt19937 random(6);
    std::vector<std::uint8_t> frame(64 * 64 * 3);
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    reelpack::BestColour best;
    best.depth = reelpack::PaletteDepth::Vga6;
    reelpack::buildBestPalette(best, frame.data(), frame.size(), 64, 64, 24);
    for (const auto& entry : best.palette) EXPECT_TRUE(isShown(entry));

    // Three colours that round to the same 6-bit colour, and one apart.
    reelpack::ColourHistogram few;
    const std::uint8_t near[] = {12, 20, 29, 13, 21, 30, 11, 19, 28, 200, 100, 50};
    few.add(near, 4);
    int used = 0;
    const reelpack::Palette fewPalette = reelpack::buildMoviePalette(few, used, 256, reelpack::PaletteDepth::Vga6);
    EXPECT_EQ(used, 2);
    EXPECT_TRUE(isShown(fewPalette[0]) && isShown(fewPalette[1]));
    const reelpack::Palette fewFull = reelpack::buildMoviePalette(few, used, 256, reelpack::PaletteDepth::Full8);
    EXPECT_EQ(used, 4);

    reelpack::ColourHistogram many;
    many.add(frame.data(), 64 * 64);
    const reelpack::Palette manyPalette = reelpack::buildMoviePalette(many, used, 256, reelpack::PaletteDepth::Vga6);
    EXPECT_GT(used, 200);
    for (const auto& entry : manyPalette) EXPECT_TRUE(isShown(entry));
    (void)fewFull;
}

}  // namespace

namespace {

// ---- whole runs on movies ffmpeg writes ----

struct FliMovie {
    const char* name;
    const char* source;                 // lavfi graph, at the movie's rate
    std::vector<std::string> encoding;  // ffmpeg's output options
    std::uint64_t rateNumerator, rateDenominator;  // the movie's frames a second
    int frames;
    bool palettised = false;  // the FLI keeps its pixel values; the colour options do nothing
    bool threeThreeTwoAlways = false;  // -best does not apply (Video 1's 15-bit colours)
    bool wholeFirstFrame = false;       // frame 0 needs FLI_COPY in the default mode
};

const char* const kPattern25 = "testsrc2=size=320x200:rate=25";
const std::vector<std::string> kRaw = {"-c:v", "rawvideo", "-pix_fmt", "bgr24"};

const FliMovie kFliMovies[] = {
    {"Bgr24At25", kPattern25, kRaw, 25, 1, 30},
    {"Bgr24At30", "testsrc2=size=320x200:rate=30", kRaw, 30, 1, 30},
    {"Bgr24At2997", "testsrc2=size=320x200:rate=30000/1001", kRaw, 30000, 1001, 30},
    {"Bgr24At12", "testsrc2=size=320x200:rate=12", kRaw, 12, 1, 12},
    {"Video1", kPattern25, {"-c:v", "msvideo1"}, 25, 1, 20, false, true},
    {"Cinepak", kPattern25, {"-c:v", "cinepak"}, 25, 1, 20},
    {"Pal8PaletteChanges", "testsrc2=size=320x200:rate=10,split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1:dither=none",
     {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, 10, 1, 12, true},
    // Red steps by a level every pixel, so no two neighbours are alike: no
    // run shortens the BYTE_RUN picture, which passes 64 KiB with the palette.
    {"Noise", "nullsrc=s=320x200:r=10,format=rgb24,geq=r='mod(X*32+random(1)*31,256)':g='random(2)*255':b='random(3)*255'",
     kRaw, 10, 1, 4, false, false, true},
};

enum class Mode { Fixed, Dither, Global, GlobalDither, Best };

std::vector<std::string> modeOptions(Mode mode) {
    switch (mode) {
        case Mode::Fixed: return {};
        case Mode::Dither: return {"-dither"};
        case Mode::Global: return {"-global"};
        case Mode::GlobalDither: return {"-global", "-dither"};
        case Mode::Best: return {"-best"};
    }
    return {};
}

std::string modeName(Mode mode) {
    switch (mode) {
        case Mode::Fixed: return "Default";
        case Mode::Dither: return "Dither";
        case Mode::Global: return "Global";
        case Mode::GlobalDither: return "GlobalDither";
        case Mode::Best: return "Best";
    }
    return "?";
}

class FliRuns : public t::FfmpegTest, public ::testing::WithParamInterface<std::tuple<FliMovie, Mode>> {
protected:
    FliRuns() : FfmpegTest("reelpack-fli") {}

    // ffmpeg makes the movie as avi; the program converts it to fli in the mode.
    void makeFli(const FliMovie& movie, Mode mode, const std::string& avi, const std::string& fli) {
        std::vector<std::string> make = {"-f", "lavfi", "-i", movie.source, "-frames:v", std::to_string(movie.frames)};
        make.insert(make.end(), movie.encoding.begin(), movie.encoding.end());
        make.push_back(avi);
        ASSERT_EQ(ffmpeg(make), 0) << readLog();
        std::vector<std::string> run = {REELPACK_BINARY, "-fli", "-o", fli, avi};
        const std::vector<std::string> options = modeOptions(mode);
        run.insert(run.begin() + 1, options.begin(), options.end());
        ASSERT_EQ(t::runCommand(run, log_), 0) << readLog();
    }

    // ffprobe's frame rate and count of the file's video, as "RATE COUNT".
    std::string probe(const std::string& file) {
        const std::string out = folder_.file("probe.txt");
        const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=r_frame_rate,nb_read_frames -of default=nw=1:nk=1 '" + file + "' > '" +
                                    out + "'";
        EXPECT_EQ(t::runCommand({"sh", "-c", command}, log_), 0) << readLog();
        std::string text = t::readText(out);
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }
};

std::int64_t squaredDistance(const std::uint8_t* a, const std::uint8_t* b) {
    std::int64_t sum = 0;
    for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return sum;
}

std::int64_t absoluteDistance(const std::uint8_t* a, const std::uint8_t* b) {
    std::int64_t sum = 0;
    for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
    return sum;
}

// Whether every pixel shows an entry (as the exact widening shows it) that
// is nearest to its source colour by the distance given; names the first
// that is not.
::testing::AssertionResult nearestEverywhere(const t::FliFrame& frame, const std::uint8_t* source,
                                             std::int64_t (*distance)(const std::uint8_t*, const std::uint8_t*)) {
    std::uint8_t shown[256][3];
    for (int e = 0; e < 256; ++e) {
        for (int c = 0; c < 3; ++c) shown[e][c] = t::widenExactly(frame.palette[3 * e + c]);
    }
    for (std::size_t i = 0; i < kPixels; ++i) {
        const std::uint8_t* colour = source + 3 * i;
        std::int64_t least = INT64_MAX;
        for (int e = 0; e < 256; ++e) least = std::min(least, distance(shown[e], colour));
        if (distance(shown[frame.picture[i]], colour) != least) {
            return ::testing::AssertionFailure() << "pixel " << i << " shows entry " << int{frame.picture[i]}
                                                 << ", not a nearest shown colour";
        }
    }
    return ::testing::AssertionSuccess();
}

// Every FLI keeps the strict layout; ffmpeg decodes every frame as the
// strict reader does (with ffmpeg's own widening of 6-bit values); ffprobe
// gives the rate 70 / speed and the frame count (the ring frame too) the
// timing rule gives; each output frame shows the movie frame the rule names,
// in the colours the mode gives it.
TEST_P(FliRuns, FfmpegShowsWhatTheStrictReaderReadsAtTheRulesRate) {
    const auto& [movie, mode] = GetParam();
    const std::string avi = folder_.file("movie.avi");
    const std::string fli = folder_.file("movie.fli");
    ASSERT_NO_FATAL_FAILURE(makeFli(movie, mode, avi, fli));

    const Bytes file = t::readFile(fli);
    const t::FliFile read = t::readFliStrictly(file);
    ASSERT_TRUE(read.ok()) << read.problem;
    // The rule: the nearest whole number of 1/70 s (at least 1); as many
    // frames as keep the movie's time.
    const std::uint64_t delay = std::max<std::uint64_t>(
        1, (2 * 70 * movie.rateDenominator + movie.rateNumerator) / (2 * movie.rateNumerator));
    const std::uint64_t frameCount =
        (std::uint64_t(movie.frames) * 70 * movie.rateDenominator + delay * movie.rateNumerator - 1) /
        (delay * movie.rateNumerator);
    EXPECT_EQ(read.speed, delay);
    ASSERT_EQ(read.frameCount, frameCount);
    std::uint64_t common = 70, rest = delay;
    while (rest != 0) {
        common %= rest;
        std::swap(common, rest);
    }
    const std::string probed = std::to_string(70 / common) + "/" + std::to_string(delay / common) + " " +
                               std::to_string(frameCount + 1) + " ";
    EXPECT_EQ(probe(fli), probed);

    Bytes expected;
    for (std::size_t k = 0; k < read.frames.size(); ++k) {
        const auto colours = t::fliFrameColours(read, k, t::widenAsFfmpeg);
        expected.insert(expected.end(), colours.begin(), colours.end());
    }
    EXPECT_TRUE(t::sameVideo("ffmpeg", decode(fli), expected, 320, 200));

    const Bytes source = decode(avi);
    ASSERT_EQ(source.size(), kPixels * 3 * static_cast<std::size_t>(movie.frames));
    const bool best = mode == Mode::Best && !movie.palettised && !movie.threeThreeTwoAlways;
    const bool fixed = mode == Mode::Fixed || (mode == Mode::Best && movie.threeThreeTwoAlways);
    double errorSum = 0;
    for (std::size_t k = 0; k < frameCount; ++k) {
        SCOPED_TRACE("output frame " + std::to_string(k));
        const std::uint64_t shows = k * delay * movie.rateNumerator / (70 * movie.rateDenominator);
        // A repeated frame is a frame header and a DELTA_FLI chunk of 0 lines.
        if (k > 0 && shows == (k - 1) * delay * movie.rateNumerator / (70 * movie.rateDenominator) &&
            read.frames[k].chunkTypes.size() == 1) {
            EXPECT_EQ(read.frames[k].size, 16u + 10u);
        }
        const std::uint8_t* colours = source.data() + shows * kPixels * 3;
        const t::FliFrame& frame = read.frames[k];
        if (movie.palettised) {
            Bytes stored(kPixels * 3);
            for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = t::widenAsFfmpeg(reelpack::to6Bits(colours[i]));
            const auto shown = t::fliFrameColours(read, k, t::widenAsFfmpeg);
            ASSERT_TRUE(t::sameVideo("the strict reader", Bytes(shown.begin(), shown.end()), stored, 320, 200));
        } else if (fixed) {
            for (std::size_t i = 0; i < kPixels; ++i) {
                const std::uint8_t* c = colours + 3 * i;
                ASSERT_EQ(frame.picture[i], reelpack::rgbTo332(c[0], c[1], c[2])) << "pixel " << i;
            }
        } else if (mode == Mode::Global) {
            ASSERT_TRUE(nearestEverywhere(frame, colours, squaredDistance));
        } else if (best) {
            ASSERT_TRUE(nearestEverywhere(frame, colours, absoluteDistance));
        }
        for (std::size_t i = 0; i < kPixels * 3; ++i) {
            errorSum += std::abs(t::widenExactly(frame.palette[3 * frame.picture[i / 3] + i % 3]) - colours[i]);
        }
    }
    // Dithered, every colour is near its source on average too.
    if (mode == Mode::GlobalDither && !movie.wholeFirstFrame) {
        EXPECT_LT(errorSum / (double(frameCount) * kPixels * 3), 8.0);
    }
    const std::vector<std::uint16_t> firstChunks = read.frames[0].chunkTypes;
    if (movie.wholeFirstFrame && mode == Mode::Fixed) {
        EXPECT_EQ(firstChunks, (std::vector<std::uint16_t>{11, 16}));
    } else if (!movie.wholeFirstFrame) {
        EXPECT_EQ(firstChunks, (std::vector<std::uint16_t>{11, 15}));
        for (std::size_t k = 1; k < read.frames.size(); ++k) {
            EXPECT_EQ(read.frames[k].chunkTypes.back(), 12) << "frame " << k;
        }
    }
}

// Pillow and GStreamer show every frame of the default mode's files as the
// strict reader reads them, both widening 6-bit values by a shift (Pillow
// stops before the ring frame; GStreamer shows it).
class FliPlayers : public FliRuns {};

TEST_P(FliPlayers, PillowAndGStreamerShowEveryFrame) {
    const auto& [movie, mode] = GetParam();
    const std::string avi = folder_.file("movie.avi");
    const std::string fli = folder_.file("movie.fli");
    ASSERT_NO_FATAL_FAILURE(makeFli(movie, mode, avi, fli));
    const t::FliFile read = t::readFliStrictly(t::readFile(fli));
    ASSERT_TRUE(read.ok()) << read.problem;
    for (const t::FlcPlayer player : {t::FlcPlayer::Pillow, t::FlcPlayer::GStreamer}) {
        if (!t::playerAvailable(player)) continue;
        // Pillow takes the palette of frame 0 only: it plays files of one palette.
        if (player == t::FlcPlayer::Pillow && movie.palettised) continue;
        const std::size_t shownFrames = player == t::FlcPlayer::Pillow ? read.frameCount : read.frames.size();
        Bytes expected;
        for (std::size_t k = 0; k < shownFrames; ++k) {
            const auto colours = t::fliFrameColours(read, k, t::widenByShift);
            expected.insert(expected.end(), colours.begin(), colours.end());
        }
        // GStreamer skips FLI_COPY (its frame shows the picture before,
        // black at frame 0) and so shows the deltas after it on another
        // picture: of such a file only the frames it plays are counted.
        const bool copied = std::any_of(read.frames.begin(), read.frames.end(),
                                        [](const t::FliFrame& frame) { return frame.chunkTypes.back() == 16; });
        if (player == t::FlcPlayer::GStreamer && copied) {
            const t::PlayerShow shown = t::playFlc(player, fli, 320, folder_, log_);
            EXPECT_TRUE(shown.completed) << readLog();
            EXPECT_EQ(shown.rgb.size(), expected.size());
            continue;
        }
        const t::PlayerShow shown = t::playFlc(player, fli, 320, folder_, log_);
        EXPECT_TRUE(shown.completed) << t::playerName(player) << ": " << readLog();
        EXPECT_TRUE(t::sameVideo(t::playerName(player), shown.rgb, expected, 320, 200));
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, FliRuns,
                         ::testing::Combine(::testing::ValuesIn(kFliMovies),
                                            ::testing::Values(Mode::Fixed, Mode::Dither, Mode::Global, Mode::GlobalDither,
                                                              Mode::Best)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + modeName(std::get<1>(info.param));
                         });

// The fixed palette and the movie's own (the players' widening by a shift
// is all these compare with; the other modes are played by ffmpeg above).
INSTANTIATE_TEST_SUITE_P(Movies, FliPlayers,
                         ::testing::Combine(::testing::ValuesIn(kFliMovies), ::testing::Values(Mode::Fixed, Mode::Global)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + modeName(std::get<1>(info.param));
                         });

}  // namespace

namespace {

// ---- the strict reader refuses every planted fault ----

void put16(Bytes& file, std::size_t at, std::uint16_t value) {
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes& file, std::size_t at, std::uint32_t value) {
    put16(file, at, static_cast<std::uint16_t>(value));
    put16(file, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t get32(const Bytes& file, std::size_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 |
           std::uint32_t{file[at + 3]} << 24;
}

// Where frame k's picture chunk begins (after its palette chunk, if any).
std::size_t pictureChunk(const t::FliFile& good, std::size_t k) {
    return good.frames[k].offset + 16 + (good.frames[k].chunkTypes.size() == 2 ? 778 : 0);
}

struct Fault {
    const char* name;
    std::function<void(Bytes&, const t::FliFile&)> plant;
    const char* problem;  // the start of what the reader says
};

const Fault kFaults[] = {
    {"SizeIsNotTheLength", [](Bytes& f, const t::FliFile&) { put32(f, 0, get32(f, 0) + 2); }, "header size"},
    {"FlcMagic", [](Bytes& f, const t::FliFile&) { put16(f, 4, 0xAF12); }, "magic"},
    {"OtherWidth", [](Bytes& f, const t::FliFile&) { put16(f, 8, 640); }, "picture is not 320 x 200"},
    {"DepthOtherThan8", [](Bytes& f, const t::FliFile&) { put16(f, 12, 16); }, "depth"},
    {"FlagsNotFinished", [](Bytes& f, const t::FliFile&) { put16(f, 14, 0); }, "flags"},
    {"SpeedZero", [](Bytes& f, const t::FliFile&) { put16(f, 16, 0); }, "speed 0"},
    {"FlcFieldSet", [](Bytes& f, const t::FliFile& g) { put32(f, 80, static_cast<std::uint32_t>(g.frames[0].offset)); },
     "header byte 80"},
    {"OneFrameMoreCounted", [](Bytes& f, const t::FliFile& g) { put16(f, 6, static_cast<std::uint16_t>(g.frameCount + 1)); },
     "frame"},
    {"OneFrameFewerCounted", [](Bytes& f, const t::FliFile& g) { put16(f, 6, static_cast<std::uint16_t>(g.frameCount - 1)); },
     "bytes after the ring frame"},
    {"FrameReservedByte", [](Bytes& f, const t::FliFile& g) { f[g.frames[1].offset + 12] = 1; }, "frame 1: reserved byte"},
    {"FrameType", [](Bytes& f, const t::FliFile& g) { put16(f, g.frames[2].offset + 4, 0xF100); }, "frame 2: type"},
    {"FrameOf64KiB", [](Bytes& f, const t::FliFile& g) { put32(f, g.frames[1].offset, 65536); }, "frame 1: frame of 65536"},
    {"ChunkCount", [](Bytes& f, const t::FliFile& g) { put16(f, g.frames[0].offset + 6, 3); }, "frame 0: chunk count"},
    {"Colour256InFrame0", [](Bytes& f, const t::FliFile& g) { put16(f, g.frames[0].offset + 16 + 4, 4); },
     "frame 0: chunk type 4 in chunk 0"},
    {"PaletteOfTwoPackets", [](Bytes& f, const t::FliFile& g) { put16(f, g.frames[0].offset + 16 + 6, 2); },
     "frame 0: COLOR_64 chunk is not one packet"},
    {"PaletteOf255Entries", [](Bytes& f, const t::FliFile& g) { f[g.frames[0].offset + 16 + 9] = 255; },
     "frame 0: COLOR_64 chunk is not one packet"},
    {"PaletteValueAbove63", [](Bytes& f, const t::FliFile& g) { f[g.frames[0].offset + 16 + 10 + 100] = 64; },
     "frame 0: COLOR_64 value 64"},
    {"ByteRunCountByte", [](Bytes& f, const t::FliFile& g) { ++f[pictureChunk(g, 0) + 6]; }, "frame 0: BYTE_RUN count byte"},
    {"ByteRunPacketOfSize0", [](Bytes& f, const t::FliFile& g) { f[pictureChunk(g, 0) + 7] = 0; },
     "frame 0: BYTE_RUN packet of size 0"},
    {"DeltaInFrame0", [](Bytes& f, const t::FliFile& g) { put16(f, pictureChunk(g, 0) + 4, 12); },
     "frame 0: chunk type 12 where the picture stands"},
    {"FlcDeltaLater", [](Bytes& f, const t::FliFile& g) { put16(f, pictureChunk(g, 1) + 4, 7); },
     "frame 1: chunk type 7 where the picture stands"},
    {"DeltaLinesPastThePicture", [](Bytes& f, const t::FliFile& g) { put16(f, pictureChunk(g, 1) + 8, 201); },
     "frame 1: DELTA_FLI lines run past"},
    {"DeltaPacketOfSize0", [](Bytes& f, const t::FliFile& g) { f[pictureChunk(g, 1) + 6 + 4 + 2] = 0; },
     "frame 1: DELTA_FLI packet of size 0"},
    {"DeltaPacketCountOneShort", [](Bytes& f, const t::FliFile& g) { --f[pictureChunk(g, 1) + 6 + 4]; }, "frame 1: "},
    {"OddChunkSize", [](Bytes& f, const t::FliFile& g) { put32(f, pictureChunk(g, 1), get32(f, pictureChunk(g, 1)) - 1); },
     "frame 1: chunk of odd size"},
    {"ChunkPastItsFrame", [](Bytes& f, const t::FliFile& g) { put32(f, pictureChunk(g, 1), get32(f, pictureChunk(g, 1)) + 2); },
     "frame 1: chunk runs past the frame"},
    {"RingFrameOtherPicture", [](Bytes& f, const t::FliFile& g) { f[pictureChunk(g, g.frameCount) + 6 + 4 + 3] ^= 0x40; },
     "the ring frame does not show frame 0"},
    {"BytesAfterTheRingFrame", [](Bytes& f, const t::FliFile&) { f.push_back(0); f.push_back(0); put32(f, 0, static_cast<std::uint32_t>(f.size())); },
     "bytes after the ring frame: 2"},
    {"CutInsideTheLastFrame", [](Bytes& f, const t::FliFile&) { f.erase(f.end() - 2, f.end()); put32(f, 0, static_cast<std::uint32_t>(f.size())); },
     "frame"},
};

class StrictFliReader : public t::FfmpegTest, public ::testing::WithParamInterface<Fault> {
protected:
    StrictFliReader() : FfmpegTest("reelpack-strict-fli") {}

    // A good FLI of ffmpeg's test pattern, as reelpack writes it.
    Bytes goodFile(const std::vector<std::string>& options = {}) {
        const std::string avi = folder_.file("movie.avi"), fli = folder_.file("movie.fli");
        EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x200:rate=10", "-frames:v", "5", "-c:v", "rawvideo",
                          "-pix_fmt", "bgr24", avi}),
                  0)
            << readLog();
        std::vector<std::string> run = {REELPACK_BINARY, "-fli", "-o", fli, avi};
        run.insert(run.begin() + 1, options.begin(), options.end());
        EXPECT_EQ(t::runCommand(run, log_), 0) << readLog();
        return t::readFile(fli);
    }
};

TEST_P(StrictFliReader, RefusesThePlantedFault) {
    Bytes file = goodFile();
    const t::FliFile good = t::readFliStrictly(file);
    ASSERT_TRUE(good.ok()) << good.problem;
    ASSERT_EQ(good.frames.size(), 6u);
    GetParam().plant(file, good);
    const t::FliFile bad = t::readFliStrictly(file);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.problem.rfind(GetParam().problem, 0), 0u) << bad.problem;
}

INSTANTIATE_TEST_SUITE_P(Faults, StrictFliReader, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

class StrictFliPalettes : public StrictFliReader {};

// A palette chunk in a later frame must change the palette: -best's files
// carry one where the stored palette changed only.
TEST_F(StrictFliPalettes, APaletteChunkThatChangesNothingIsRefused) {
    Bytes file = goodFile({"-best"});
    const t::FliFile good = t::readFliStrictly(file);
    ASSERT_TRUE(good.ok()) << good.problem;
    std::size_t k = 1;
    while (k < good.frames.size() && good.frames[k].chunkTypes.size() != 2) ++k;
    ASSERT_LT(k, good.frames.size()) << "no later frame carries a palette";
    std::copy(good.frames[k - 1].palette.begin(), good.frames[k - 1].palette.end(),
              file.begin() + static_cast<std::ptrdiff_t>(good.frames[k].offset + 16 + 10));
    const t::FliFile bad = t::readFliStrictly(file);
    EXPECT_EQ(bad.problem, "frame " + std::to_string(k) + ": COLOR_64 that changes nothing");
}

}  // namespace

namespace {

// ---- the command line: names, sizes, rates, listings, pipes ----

class FliCommands : public t::FfmpegTest {
protected:
    FliCommands() : FfmpegTest("reelpack-fli-commands") {}

    std::string makeMovie(const std::string& name, const std::string& size, const std::string& rate, int frames) {
        const std::string avi = folder_.file(name);
        EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "-frames:v",
                          std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "bgr24", avi}),
                  0)
            << readLog();
        return avi;
    }

    // Runs reelpack; its listing and reasons (and nothing else) in `said`.
    int reelpack(std::vector<std::string> words, std::string& said) {
        const std::string out = folder_.file("said.txt");
        std::filesystem::remove(out);
        words.insert(words.begin(), REELPACK_BINARY);
        const int status = t::runCommand(words, out);
        said = t::readText(out);
        return status;
    }
};

// Another size is refused before the output is made, with the command
// that makes the movie 320 x 200 (keeping its shape); run as given, that
// command makes a strict FLI.
TEST_F(FliCommands, AnotherSizeIsRefusedWithTheCommandThatWorks) {
    struct SizeCase {
        const char* size;
        const char* filter;
    };
    for (const SizeCase& c : {SizeCase{"640x480", "scale=320:200"}, SizeCase{"640x360", "scale=320:150,pad=320:200:0:25"},
                              SizeCase{"300x400", "scale=180:200,pad=320:200:70:0"}}) {
        SCOPED_TRACE(c.size);
        const std::string avi = makeMovie(std::string("big") + c.size + ".avi", c.size, "25", 5);
        const std::string fli = folder_.file("out.fli");
        std::string said;
        EXPECT_EQ(reelpack({"-fli", "-o", fli, avi}, said), 1);
        EXPECT_FALSE(std::filesystem::exists(fli));
        const std::string command = "ffmpeg -i " + avi + " -vf \"" + c.filter +
                                    "\" -c:v rawvideo -pix_fmt bgr24 -f avi - | reelpack -fli -o " + fli + " -";
        ASSERT_NE(said.find(command), std::string::npos) << said;
        // The command as a shell runs it, with this build as reelpack.
        std::string shell = command;
        shell.replace(shell.find("ffmpeg "), 7, "ffmpeg -v error -nostdin ");
        shell.replace(shell.find("| reelpack "), 11, std::string("| ") + REELPACK_BINARY + " ");
        ASSERT_EQ(t::runCommand({"sh", "-c", shell}, log_), 0) << readLog();
        const t::FliFile read = t::readFliStrictly(t::readFile(fli));
        EXPECT_TRUE(read.ok()) << read.problem;
        EXPECT_EQ(read.frameCount, 5u);  // 5 frames at 25: 4.67 at 23.33, so 5
        std::filesystem::remove(fli);
    }
}

TEST_F(FliCommands, TheDefaultNameEndsInFliAndDebugListsEveryFrame) {
    const std::string avi = makeMovie("clip.avi", "320x200", "25", 6);
    std::string said;
    ASSERT_EQ(reelpack({"-fli", "-debug", avi}, said), 0) << said;
    EXPECT_NE(said.find("Out: " + avi + ".fli"), std::string::npos) << said;
    const t::FliFile read = t::readFliStrictly(t::readFile(avi + ".fli"));
    ASSERT_TRUE(read.ok()) << read.problem;
    ASSERT_EQ(read.frameCount, 6u);  // 6 at 25 are 0.24 s: 5.6 frames of 3/70 s
    EXPECT_NE(said.find("0. RLE  "), std::string::npos) << said;
    for (char k = '1'; k <= '6'; ++k) EXPECT_NE(said.find(std::string{'\n', k, '.', ' ', 'D'}), std::string::npos) << k;
    EXPECT_NE(said.find("Ring/Loop Frame:\n6. Delta "), std::string::npos) << said;
    EXPECT_NE(said.find("Frame rate 23.33 (a frame every 3/70 s) for the movie's 25: 6 frames, none repeated or dropped"),
              std::string::npos)
        << said;
}

// From a pipe the frame count is not known before the end; the rule
// gives the same file as from the movie's file.
TEST_F(FliCommands, APipedMovieGivesTheSameFile) {
    const std::string avi = makeMovie("clip.avi", "320x200", "30", 20);
    std::string said;
    ASSERT_EQ(reelpack({"-fli", "-o", folder_.file("file.fli"), avi}, said), 0) << said;
    const std::string shell = "ffmpeg -v error -nostdin -i " + avi + " -c:v rawvideo -pix_fmt bgr24 -f avi - | " +
                              REELPACK_BINARY + " -fli -o " + folder_.file("pipe.fli") + " -";
    ASSERT_EQ(t::runCommand({"sh", "-c", shell}, log_), 0) << readLog();
    const Bytes fromFile = t::readFile(folder_.file("file.fli")), fromPipe = t::readFile(folder_.file("pipe.fli"));
    const t::FliFile read = t::readFliStrictly(fromPipe);
    ASSERT_TRUE(read.ok()) << read.problem;
    EXPECT_EQ(read.frameCount, 24u);  // 20 frames at 30: 2/3 s, 23.33 frames of 2/70 s
    EXPECT_TRUE(fromFile == fromPipe);
}

// -fps works for FLC too: the delay in whole milliseconds, frames repeated
// or dropped by the same rule; ffmpeg shows each the movie frame it names.
TEST_F(FliCommands, FpsRetimesAnFlcFile) {
    const std::string avi = makeMovie("clip.avi", "64x48", "25", 10);
    const std::string flc = folder_.file("clip.flc");
    std::string said;
    ASSERT_EQ(reelpack({"-fps", "15", "-o", flc, avi}, said), 0) << said;
    EXPECT_NE(said.find("Frame rate 14.93 (a frame every 67 ms) for the movie's 25: 6 frames, 4 dropped"), std::string::npos)
        << said;
    const Bytes file = t::readFile(flc);
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(file[16] | file[17] << 8, 67);  // the delay in ms
    EXPECT_EQ(file[6] | file[7] << 8, 6);     // 0.4 s in frames of 67 ms
    const Bytes shown = decode(flc);
    Bytes source = decode(avi);
    t::reduceToPalette(source);
    const std::size_t frameBytes = 64 * 48 * 3;
    ASSERT_EQ(shown.size(), 7 * frameBytes);
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t movieFrame = k * 67 * 25 / 1000;
        EXPECT_TRUE(std::equal(shown.begin() + static_cast<std::ptrdiff_t>(k * frameBytes),
                               shown.begin() + static_cast<std::ptrdiff_t>((k + 1) * frameBytes),
                               source.begin() + static_cast<std::ptrdiff_t>(movieFrame * frameBytes)))
            << "output frame " << k << " should show movie frame " << movieFrame;
    }
}

TEST_F(FliCommands, RatesAndTimesTheFileCannotHoldAreRefused) {
    const std::string avi = makeMovie("clip.avi", "320x200", "25", 3);
    const std::string slow = makeMovie("slow.avi", "320x200", "1/100", 30);
    struct Refusal {
        std::vector<std::string> words;
        const char* line;
    };
    const Refusal refusals[] = {
        {{"-fli", "-fps"}, "-fps needs a frame rate"},
        {{"-fli", "-fps", "fast", avi}, "-fps needs a frame rate above 0, a whole or decimal number (25, 29.97), not fast"},
        {{"-fps", "0", avi}, "not 0"},
        {{"-fli", "-fps", "0.001", avi}, "A delay of 70000/70 s between frames is more than the file's 65535/70 s"},
        {{"-fps", "25", slow}, "At this rate the movie takes 75000 frames, more than the 65535 a file can hold"},
    };
    for (const Refusal& refusal : refusals) {
        std::string said;
        std::vector<std::string> words = refusal.words;
        words.insert(words.begin(), {"-o", folder_.file("out.any")});
        EXPECT_EQ(reelpack(words, said), 1) << said;
        EXPECT_NE(said.find(refusal.line), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(folder_.file("out.any")));
    }
    // A movie slower than FLC's delays can say plays as FLI.
    std::string said;
    ASSERT_EQ(reelpack({"-fli", "-o", folder_.file("slow.fli"), slow}, said), 0) << said;
    const t::FliFile read = t::readFliStrictly(t::readFile(folder_.file("slow.fli")));
    ASSERT_TRUE(read.ok()) << read.problem;
    EXPECT_EQ(read.speed, 7000u);
    EXPECT_EQ(read.frameCount, 30u);
}

}  // namespace

namespace {

// ---- hostile movies: every FLI run ends cleanly ----

class HostileFli : public t::FfmpegTest, public ::testing::WithParamInterface<const char*> {
protected:
    HostileFli() : FfmpegTest("reelpack-hostile-fli") {}
};

// A run either writes a strict FLI (status 0) or leaves nothing (status 1).
std::string fliEndProblem(const t::MemoryRun& run) {
    if (run.status == reelpack::kStatusFailed) {
        if (run.finished || !run.output.empty()) return "status 1 but output was left";
        return "";
    }
    if (run.status != reelpack::kStatusConverted) return "status " + std::to_string(run.status);
    if (!run.finished) return "status 0 but the output was not finished";
    const t::FliFile read = t::readFliStrictly(run.output);
    return read.ok() ? "" : "status 0 but the FLI is broken: " + read.problem;
}

reelpack::Options fliOptions(std::size_t i) {
    reelpack::Options options;
    options.fliOutput = true;
    options.maxPixels = 1 << 22;
    options.bestColour = i % 4 == 1;
    options.dither = i % 4 == 2;
    if (i % 4 == 3) options.frameRate = {125, 10};  // -fps 12.5
    options.debugMode = i % 2 == 0;
    return options;
}

// Prefixes, random byte changes and the time base at its extremes.
TEST_P(HostileFli, EveryDamagedMovieEndsCleanly) {
    const std::string avi = folder_.file("movie.avi");
    std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=320x200:rate=25", "-frames:v", "5"};
    for (const std::string word : {"-c:v", GetParam()}) make.push_back(word);
    if (std::string(GetParam()) == "rawvideo") make.insert(make.end(), {"-pix_fmt", "bgr24"});
    make.push_back(avi);
    ASSERT_EQ(ffmpeg(make), 0) << readLog();
    const Bytes movie = t::readFile(avi);
    std::vector<std::pair<std::string, Bytes>> cases;
    for (std::size_t k = 0; k <= 60; ++k) {
        const std::size_t cut = movie.size() * k / 60;
        cases.emplace_back("prefix of " + std::to_string(cut), Bytes(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    std::mt19937 random(0xF11);
    for (int n = 0; n < 300; ++n) {
        Bytes mutated = movie;
        std::string label = "mutation " + std::to_string(n) + ":";
        for (int c = 0; c < 1 + static_cast<int>(random() % 3); ++c) {
            const std::size_t at = random() % (random() % 2 ? std::min<std::size_t>(mutated.size(), 4096) : mutated.size());
            mutated[at] = static_cast<std::uint8_t>(random());
            label += " @" + std::to_string(at);
        }
        cases.emplace_back(label, std::move(mutated));
    }
    const auto strh = std::search(movie.begin(), movie.end(), std::begin("strh"), std::begin("strh") + 4);
    ASSERT_NE(strh, movie.end());
    const std::size_t scaleAt = static_cast<std::size_t>(strh - movie.begin()) + 8 + 20;
    const std::uint32_t extremes[] = {0, 1, 3, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const std::uint32_t scale : extremes) {
        for (const std::uint32_t rate : extremes) {
            Bytes timed = movie;
            put32(timed, scaleAt, scale);
            put32(timed, scaleAt + 4, rate);
            cases.emplace_back("scale " + std::to_string(scale) + " rate " + std::to_string(rate), std::move(timed));
        }
    }
    int failures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const t::MemoryRun run = t::runInMemory(cases[i].second, fliOptions(i));
        const std::string problem = fliEndProblem(run);
        if (!problem.empty() && ++failures <= 10) ADD_FAILURE() << cases[i].first << ": " << problem << "\n" << run.console;
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size();
}

INSTANTIATE_TEST_SUITE_P(Codecs, HostileFli, ::testing::Values("rawvideo", "msvideo1", "cinepak"));

}  // namespace

namespace {

// -dither on the 3-3-2 palette of a 6-bit output: every colour's pattern
// over the 64 places of the Bayer tile uses the two shown levels around it
// and averages to it as shown.
TEST(SixBitPalette, TheFixedPalettesDitherAveragesToTheColourAsShown) {
    const auto shownLevel = [](int level, int step) {
        return reelpack::shownComponent(static_cast<std::uint8_t>(level * step), reelpack::PaletteDepth::Vga6);
    };
    for (int value = 0; value < 256; ++value) {
        std::vector<std::uint8_t> row(8 * 3, static_cast<std::uint8_t>(value));
        double red = 0, blue = 0;
        for (std::size_t y = 0; y < 8; ++y) {
            std::uint8_t indexes[8];
            reelpack::ditherRow332(row.data(), indexes, 8, 0, y, reelpack::PaletteDepth::Vga6);
            for (const std::uint8_t index : indexes) {
                red += shownLevel(index >> 5, 36);
                blue += shownLevel(index & 3, 85);
            }
        }
        const double redTop = shownLevel(7, 36);
        const double expectedRed = std::min<double>(value, redTop);
        EXPECT_NEAR(red / 64, expectedRed, 1.0) << value;
        EXPECT_NEAR(blue / 64, value, 85.0 / 64 + 0.01) << value;
    }
}

}  // namespace

namespace {

// "-delta" FLC files keep every chunk even, so every frame starts at an even
// offset: a BYTE_RUN body of odd length is followed by a pad byte that its
// chunk and its frame count.  The default mode's files stay as they were.
TEST_F(FliCommands, DeltaFlcChunksAreEven) {
    const std::string avi = folder_.file("clip.avi");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x60:rate=10,scale=97:61", "-frames:v", "12", "-c:v", "rawvideo",
                      "-pix_fmt", "bgr24", avi}),
              0)
        << readLog();
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-delta"}, {"-delta", "-best"},
                                                    {"-delta", "-global", "-dither"}}) {
        std::string said;
        std::vector<std::string> words = options;
        words.insert(words.end(), {"-o", folder_.file("clip.flc"), avi});
        ASSERT_EQ(reelpack(words, said), 0) << said;
        const Bytes file = t::readFile(folder_.file("clip.flc"));
        const t::FlcLayout layout = t::readFlc(file);
        ASSERT_TRUE(layout.ok()) << layout.problem;
        ASSERT_EQ(layout.header.width % 2, 1) << "an odd width, whose BYTE_RUN lines come out odd";
        for (const t::FramePlace& frame : layout.frames) {
            EXPECT_EQ(frame.offset % 2, 0u);
            for (const t::ChunkPlace& chunk : frame.chunks) {
                EXPECT_EQ(chunk.size % 2, 0u) << "frame at " << frame.offset;
                if (chunk.type == t::kByteRun) {
                    const std::size_t width = layout.header.width, height = layout.header.height;
                    std::vector<std::uint8_t> pixels(width * height);
                    EXPECT_EQ(t::walkByteRun(chunk.body, width, height, pixels.data(), nullptr), "");
                }
            }
        }
    }
}

}  // namespace
