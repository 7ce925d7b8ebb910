// The palette an engine demands, end to end: ffmpeg makes the movies (a
// 24-bit pan, 32-bit frames with a drawn alpha channel, Cinepak, an 8-bit
// movie whose palette changes every frame), the program converts them with
// "-palette" (a 6-bit VGA table the test writes), "-reserve" and
// "-transparent", in the default mode, with "-dither" and with "-delta", and
// ffmpeg and Pillow play the files in their palettised form.  In every frame
// they show, the palette is the file's entry for entry; no pixel takes a
// reserved entry; transparent pixels (alpha below 128, or the "-key"
// colour) are exactly the transparent entry; and without "-dither" every
// other pixel is the nearest usable entry to ffmpeg's own decoding of the
// movie, by a plain search here.  "-global -reserve" keeps the reserved
// entries and loses little against "-global" alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpegtest.h"
#include "palettefiles.h"
#include "players.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::FlcPlayer;
using avi::Rgb;
using avi::readFile;
using avi::runCommand;

constexpr int kWidth = 64, kHeight = 48, kFrames = 6;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

enum class Form { Bgr24Pan, BgraAlpha, Bgr24Keyed, Cinepak, Pal8, Rgb555, Video1 };
enum class Mode { Default, Dither, Delta };

struct HeldCase {
    const char* name;
    Form form;
    Mode mode;
    bool fromFile = true;  // -palette the VGA table; otherwise the 3-3-2 palette in use
};

const HeldCase kCases[] = {
    {"Bgr24PanDefault", Form::Bgr24Pan, Mode::Default},
    {"Bgr24PanDither", Form::Bgr24Pan, Mode::Dither},
    {"Bgr24PanDelta", Form::Bgr24Pan, Mode::Delta},
    {"BgraAlphaDefault", Form::BgraAlpha, Mode::Default},
    {"BgraAlphaDither", Form::BgraAlpha, Mode::Dither},
    {"BgraAlphaDelta", Form::BgraAlpha, Mode::Delta},
    {"Bgr24KeyedDefault", Form::Bgr24Keyed, Mode::Default},
    {"Bgr24KeyedDither", Form::Bgr24Keyed, Mode::Dither},
    {"CinepakDefault", Form::Cinepak, Mode::Default},
    {"CinepakDither", Form::Cinepak, Mode::Dither},
    {"CinepakDelta", Form::Cinepak, Mode::Delta},
    {"Rgb555Default", Form::Rgb555, Mode::Default},
    {"Rgb555Dither", Form::Rgb555, Mode::Dither},
    {"Video1Default", Form::Video1, Mode::Default},
    {"Video1Dither", Form::Video1, Mode::Dither},
    {"Pal8Default", Form::Pal8, Mode::Default},
    {"Pal8Delta", Form::Pal8, Mode::Delta},
    {"Pal8Dither", Form::Pal8, Mode::Dither},  // not used on 8-bit video: the nearest entries, as without it
    {"Pal8ReserveOwnPalette", Form::Pal8, Mode::Default, false},
    {"Bgr24Reserve332", Form::Bgr24Pan, Mode::Default, false},
    {"Bgr24Reserve332Dither", Form::Bgr24Pan, Mode::Dither, false},
    {"BgraTransparent332Delta", Form::BgraAlpha, Mode::Delta, false},
};

// The entries reserved, and the transparent one, in every case.
constexpr int kTransparent = 255;
const char* const kReserveList = "0-7,250-254";
bool reservedEntry(std::size_t entry) { return entry <= 7 || (entry >= 250 && entry <= 254); }
const Rgb kKey = {0, 255, 0};

// The nearest usable entry by a plain search over all 256: least squared
// distance, the lower index on a tie.
std::size_t plainNearest(const Bytes& palette, const std::uint8_t* rgb) {
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t entry = 0; entry < 256; ++entry) {
        if (reservedEntry(entry) || entry == kTransparent) continue;
        long distance = 0;
        for (int c = 0; c < 3; ++c) {
            const long d = long{palette[entry * 3 + static_cast<std::size_t>(c)]} - rgb[c];
            distance += d * d;
        }
        if (bestDistance < 0 || distance < bestDistance) {
            best = entry;
            bestDistance = distance;
        }
    }
    return best;
}

Bytes paletteBytes(const std::vector<Rgb>& colours) {
    Bytes bytes(768, 0);
    for (std::size_t i = 0; i < colours.size() && i < 256; ++i) {
        for (std::size_t c = 0; c < 3; ++c) bytes[3 * i + c] = colours[i][c];
    }
    return bytes;
}

// The 3-3-2 palette: red and green in steps of 36, blue of 85.
Bytes palette332() {
    std::vector<Rgb> colours;
    for (int value = 0; value < 256; ++value) {
        colours.push_back({static_cast<std::uint8_t>((value >> 5) * 36), static_cast<std::uint8_t>(((value >> 2) & 7) * 36),
                           static_cast<std::uint8_t>((value & 3) * 85)});
    }
    return paletteBytes(colours);
}

class HeldPalettes : public avi::FfmpegTest, public ::testing::WithParamInterface<HeldCase> {
protected:
    HeldPalettes() : FfmpegTest("reelpack-held") {}

    // The movie of the form, by ffmpeg.
    std::string makeMovie(Form form) {
        const std::string movie = folder_.file("movie.avi");
        const std::string frames = std::to_string(kFrames);
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        // ffmpeg's moving test pattern, coded as encoding says.
        const auto testPattern = [&](std::vector<std::string> encoding) {
            std::vector<std::string> pattern = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10", "-frames:v",
                                                frames};
            pattern.insert(pattern.end(), encoding.begin(), encoding.end());
            return pattern;
        };
        std::vector<std::string> arguments;
        switch (form) {
            case Form::Bgr24Pan:
                arguments = {"-f", "lavfi", "-i", "mandelbrot=size=160x120:rate=10", "-frames:v", frames, "-vf",
                             "crop=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":x=n*7:y=n*3",
                             "-c:v", "rawvideo", "-pix_fmt", "bgr24"};
                break;
            case Form::BgraAlpha:
                arguments = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10", "-frames:v", frames, "-vf",
                             "format=bgra,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(mod(X+3*N,32),12),40,"
                             "if(lt(Y,8),127,120+Y))'",
                             "-c:v", "rawvideo", "-pix_fmt", "bgra"};
                break;
            case Form::Bgr24Keyed:
                // A green box moving over the pattern, overlaid in RGB so that its colour stays exact.
                arguments = {"-f", "lavfi", "-i",
                             "testsrc2=size=" + size + ":rate=10,format=bgr24[a];color=c=0x00FF00:s=16x12:r=10,"
                             "format=bgr24[g];[a][g]overlay=x='8+2*n':y=8:shortest=1:format=rgb",
                             "-frames:v", frames, "-c:v", "rawvideo", "-pix_fmt", "bgr24"};
                break;
            case Form::Cinepak: arguments = testPattern({"-c:v", "cinepak"}); break;
            case Form::Rgb555: arguments = testPattern({"-c:v", "rawvideo", "-pix_fmt", "rgb555le"}); break;
            case Form::Video1: arguments = testPattern({"-c:v", "msvideo1"}); break;
            case Form::Pal8:
                arguments = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10:duration=0.6", "-frames:v", frames,
                             "-vf", "split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1:dither=none",
                             "-c:v", "rawvideo", "-pix_fmt", "pal8"};
                break;
        }
        arguments.insert(arguments.end(), {"-f", "avi", movie});
        EXPECT_EQ(ffmpeg(arguments), 0) << readLog();
        return movie;
    }

    std::vector<std::string> optionsOf(const HeldCase& c, const std::string& paletteFile) {
        std::vector<std::string> options;
        if (c.fromFile) options.insert(options.end(), {"-palette", paletteFile});
        options.insert(options.end(), {"-reserve", kReserveList, "-transparent", std::to_string(kTransparent)});
        if (c.form == Form::Bgr24Keyed) options.insert(options.end(), {"-key", "00FF00"});
        if (c.mode == Mode::Dither) options.push_back("-dither");
        if (c.mode == Mode::Delta) options.push_back("-delta");
        return options;
    }
};

TEST_P(HeldPalettes, PlayersShowTheFilesPaletteAndTheNearestUsableEntries) {
    const HeldCase& c = GetParam();
    const std::string movie = makeMovie(c.form);
    const std::string paletteFile = folder_.file("vga.pal");
    avi::writeFile(paletteFile, avi::paletteFileBytes(avi::PaletteKind::Vga, avi::vgaPalette6()));
    const std::string flc = convertCopy(movie, "held.avi", optionsOf(c, paletteFile));
    // ffmpeg's decoding of the movie: the colours (and the alpha) each pixel should show.
    const Bytes source = decode(movie, c.form == Form::BgraAlpha ? "rgba" : "rgb24");
    const std::size_t sourceStep = c.form == Form::BgraAlpha ? 4 : 3;
    ASSERT_EQ(source.size(), kFrames * kPixels * sourceStep);
    Bytes expectedPalette = c.fromFile ? paletteBytes(avi::widened(avi::vgaPalette6())) : palette332();
    // The transparent entry takes the key colour, else black, where no file gives it.
    if (!c.fromFile) {
        const Rgb colour = c.form == Form::Bgr24Keyed ? kKey : Rgb{0, 0, 0};
        for (std::size_t k = 0; k < 3; ++k) expectedPalette[3 * kTransparent + k] = colour[k];
    }
    // Where the palette follows an 8-bit movie's, it changes with the movie's:
    // the entries are searched in the palette ffmpeg shows with each frame
    // (Pillow 9.4 keeps showing frame 0's palette after a change).
    const bool followsMovie = c.form == Form::Pal8 && !c.fromFile;
    avi::IndexedPlayback ffmpegShown;
    for (const FlcPlayer player : {FlcPlayer::Ffmpeg, FlcPlayer::Pillow}) {
        if (!avi::playerAvailable(player)) continue;
        SCOPED_TRACE(avi::playerName(player));
        const avi::IndexedPlayback shown = avi::playFlcIndexed(player, flc, kWidth, kHeight, folder_, log_);
        if (player == FlcPlayer::Ffmpeg) ffmpegShown = shown;
        ASSERT_TRUE(shown.completed) << readLog();
        // ffmpeg shows the ring frame too (frame 0 again); Pillow stops before it.
        ASSERT_EQ(shown.frames.size(), static_cast<std::size_t>(kFrames) + (player == FlcPlayer::Ffmpeg ? 1 : 0));
        for (std::size_t f = 0; f < shown.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const avi::IndexedShow& frame = shown.frames[f];
            const std::size_t sourceFrame = f < kFrames ? f : 0;
            if (!followsMovie) {
                ASSERT_EQ(frame.palette, expectedPalette);
            }
            ASSERT_EQ(frame.pixels.size(), kPixels);
            std::size_t transparentPixels = 0;
            for (std::size_t p = 0; p < kPixels; ++p) {
                const std::uint8_t* pixel = source.data() + (sourceFrame * kPixels + p) * sourceStep;
                const bool transparent = (c.form == Form::BgraAlpha && pixel[3] < 128) ||
                                         (c.form == Form::Bgr24Keyed && Rgb{pixel[0], pixel[1], pixel[2]} == kKey);
                const std::size_t entry = frame.pixels[p];
                transparentPixels += transparent;
                ASSERT_EQ(entry == kTransparent, transparent) << "pixel " << p;
                if (transparent) continue;
                ASSERT_FALSE(reservedEntry(entry)) << "pixel " << p << " takes reserved entry " << entry;
                if (c.mode == Mode::Dither && c.form != Form::Pal8) continue;
                const Bytes& searched = followsMovie ? ffmpegShown.frames.at(f).palette : expectedPalette;
                ASSERT_EQ(entry, plainNearest(searched, pixel)) << "pixel " << p;
            }
            if (c.form == Form::BgraAlpha || c.form == Form::Bgr24Keyed) {
                EXPECT_GT(transparentPixels, 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, HeldPalettes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "-global -reserve": the movie's palette is made in the free entries; the
// reserved ones keep their colours (the file's, or black) and no pixel
// takes them; and with 16 entries reserved the picture stays within 0.3 dB
// of "-global" alone.
class GlobalReserve : public avi::FfmpegTest {
protected:
    GlobalReserve() : FfmpegTest("reelpack-globalreserve") {}

    static double psnr(const Bytes& shown, const Bytes& source) {
        double error = 0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            const double d = static_cast<double>(shown[i]) - source[i];
            error += d * d;
        }
        return 10 * std::log10(255.0 * 255.0 / (error / static_cast<double>(source.size())));
    }
};

TEST_F(GlobalReserve, KeepsTheReservedEntriesAndLosesLittle) {
    const std::string movie = folder_.file("pan.avi");
    // A pan over a photo-like picture: smooth colour fields all over the
    // cube, with grain.  (Over ffmpeg's test pattern, whose few colours
    // -global keeps almost exactly, and over the Mandelbrot set, 16 entries
    // fewer cost more: 1.0 and 0.41 dB; over the photographs bench/quality
    // pans, 0.19 to 0.24 dB.)
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=320x240:rate=10,format=rgb24", "-frames:v", "8", "-vf",
                      "geq=r='128+100*sin(X/23)*cos(Y/17)':g='128+90*sin((X+Y)/31)':b='128+80*cos(X/13-Y/29)',"
                      "noise=alls=10:allf=t,crop=160:120:x=n*9:y=n*4",
                      "-c:v", "rawvideo", "-pix_fmt", "bgr24", movie}),
              0)
        << readLog();
    const Bytes source = decode(movie);
    const std::size_t frameBytes = 160 * 120 * 3;
    ASSERT_EQ(source.size(), 8 * frameBytes);
    const std::string paletteFile = folder_.file("ui.gpl");
    std::vector<Rgb> ui(16);
    for (std::size_t i = 0; i < ui.size(); ++i) ui[i] = {static_cast<std::uint8_t>(200 + i), 10, static_cast<std::uint8_t>(i * 16)};
    avi::writeFile(paletteFile, avi::paletteFileBytes(avi::PaletteKind::Gimp, ui));
    // PSNR of what ffmpeg shows (the movie's frames, not the ring frame).
    const auto shownPsnr = [&](const std::string& flc) {
        Bytes shown = decode(flc);
        EXPECT_EQ(shown.size(), 9 * frameBytes);
        shown.resize(source.size());
        return psnr(shown, source);
    };
    const double alone = shownPsnr(convertCopy(movie, "alone.avi", {"-global"}));
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::size_t firstReserved;
        bool fileColours;
    } cases[] = {
        {"black", {"-global", "-reserve", "0-15"}, 0, false},
        {"file", {"-global", "-palette", paletteFile, "-reserve", "0-15"}, 0, true},
        {"top", {"-global", "-reserve", "240-255"}, 240, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string flc = convertCopy(movie, std::string(c.name) + ".avi", c.options);
        const double reserved = shownPsnr(flc);
        EXPECT_GT(reserved, alone - 0.3) << "-global " << alone << " dB, reserved " << reserved << " dB";
        RecordProperty(std::string("psnr_") + c.name, std::to_string(reserved) + " dB against " + std::to_string(alone));
        std::cout << "-global " << alone << " dB, " << c.name << " " << reserved << " dB\n";
        const avi::IndexedPlayback shown = avi::playFlcIndexed(FlcPlayer::Ffmpeg, flc, 160, 120, folder_, log_);
        ASSERT_EQ(shown.frames.size(), 9u);
        for (const avi::IndexedShow& frame : shown.frames) {
            for (std::size_t k = 0; k < 16; ++k) {
                const std::size_t entry = c.firstReserved + k;
                const Rgb expected = c.fileColours ? ui[k] : Rgb{0, 0, 0};
                ASSERT_EQ((Rgb{frame.palette[3 * entry], frame.palette[3 * entry + 1], frame.palette[3 * entry + 2]}),
                          expected)
                    << "entry " << entry;
            }
            for (const std::uint8_t entry : frame.pixels) {
                ASSERT_FALSE(entry >= c.firstReserved && entry < c.firstReserved + 16) << int{entry};
            }
        }
    }
}

}  // namespace

namespace {

// Where the palette comes from and what it says: an Adobe colour table's
// transparent index is -transparent's default; a game's own FLC gives its
// frame 0's palette; an 8-bit movie's colours map into the file's palette
// whatever -global and -dither ask, and a line says that they are not used.
class PaletteSources : public avi::FfmpegTest {
protected:
    PaletteSources() : FfmpegTest("reelpack-palsources") {}
};

TEST_F(PaletteSources, ActTransparentIndexAndFlcPalette) {
    const std::string movie = folder_.file("alpha.avi");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "3", "-vf",
                      "format=bgra,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,20),0,255)'", "-c:v", "rawvideo",
                      "-pix_fmt", "bgra", movie}),
              0)
        << readLog();
    const Bytes source = decode(movie, "rgba");
    std::vector<Rgb> colours = avi::widened(avi::vgaPalette6());
    colours.resize(200);  // entries 200 to 255 not given: black, never taken
    for (const avi::PaletteKind kind : {avi::PaletteKind::Act, avi::PaletteKind::Flc}) {
        SCOPED_TRACE(avi::kindName(kind));
        const std::string paletteFile = folder_.file("palette." + avi::kindName(kind));
        avi::writeFile(paletteFile, avi::paletteFileBytes(kind, colours, 7));
        // The ACT names entry 7 transparent; the FLC names none, so -transparent does.
        std::vector<std::string> options = {"-palette", paletteFile};
        if (kind == avi::PaletteKind::Flc) options.insert(options.end(), {"-transparent", "7"});
        const std::string flc = convertCopy(movie, "alpha-" + avi::kindName(kind) + ".avi", options);
        const avi::IndexedPlayback shown = avi::playFlcIndexed(FlcPlayer::Ffmpeg, flc, 64, 48, folder_, log_);
        ASSERT_EQ(shown.frames.size(), 4u);
        for (std::size_t f = 0; f < shown.frames.size(); ++f) {
            const avi::IndexedShow& frame = shown.frames[f];
            ASSERT_EQ(frame.palette, paletteBytes(colours));
            for (std::size_t p = 0; p < 64 * 48; ++p) {
                const std::uint8_t* pixel = source.data() + ((f % 3) * 64 * 48 + p) * 4;
                ASSERT_EQ(frame.pixels[p] == 7, pixel[3] < 128) << "frame " << f << " pixel " << p;
                ASSERT_LT(frame.pixels[p], 200) << "frame " << f << " pixel " << p;
            }
        }
    }
}

TEST_F(PaletteSources, EightBitVideoMapsWhateverGlobalAndDitherAsk) {
    const std::string movie = folder_.file("pal8.avi");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x16:rate=10:duration=0.3", "-vf",
                      "split[a][b];[b]palettegen[p];[a][p]paletteuse", "-c:v", "rawvideo", "-pix_fmt", "pal8", movie}),
              0)
        << readLog();
    const std::string paletteFile = folder_.file("vga.pal");
    avi::writeFile(paletteFile, avi::paletteFileBytes(avi::PaletteKind::Vga, avi::vgaPalette6()));
    ASSERT_EQ(runCommand({REELPACK_BINARY, "-palette", paletteFile, "-o", folder_.file("plain.flc"), movie}, log_), 0);
    const struct {
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {{"-dither"}, "-dither is not used on 8-bit video: each of its colours maps to its nearest entry"},
        {{"-global", "-reserve", "250-255", "-dither"},
         "-global and -dither are not used on 8-bit video: each of its colours maps to its nearest entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(log_);
        std::vector<std::string> command{REELPACK_BINARY, "-palette", paletteFile};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {"-o", folder_.file("given.flc"), movie});
        ASSERT_EQ(runCommand(command, log_), 0) << readLog();
        const std::vector<std::string> lines = avi::splitLines(readLog());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << readLog();
        const avi::IndexedPlayback shown = avi::playFlcIndexed(FlcPlayer::Ffmpeg, folder_.file("given.flc"), 32, 16,
                                                               folder_, log_);
        ASSERT_FALSE(shown.frames.empty());
        for (const avi::IndexedShow& frame : shown.frames) {
            for (const std::uint8_t entry : frame.pixels) ASSERT_TRUE(c.options[0] == "-dither" || entry < 250);
        }
    }
    // Without -reserve the file's palette is the plain run's, as -dither adds nothing.
    std::filesystem::remove(log_);
    ASSERT_EQ(runCommand({REELPACK_BINARY, "-palette", paletteFile, "-dither", "-o", folder_.file("again.flc"), movie},
                         log_),
              0);
    EXPECT_EQ(readFile(folder_.file("plain.flc")), readFile(folder_.file("again.flc")));
}

}  // namespace

namespace {

// "-global -transparent": transparent pixels never show their colours, so
// the movie's palette is made of the opaque pixels alone.  Four opaque
// colours and a transparent area of a fifth: the palette holds the four
// exactly, never the fifth, and every opaque pixel shows its own colour.
TEST_F(GlobalReserve, TransparentColoursStayOutOfTheMoviesPalette) {
    const std::string movie = folder_.file("alpha.avi");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=64x48:rate=10", "-frames:v", "3", "-vf",
                      "format=bgra,geq=r='if(lt(X,20),1,if(lt(Y,24),200,30))':g='if(lt(X,20),254,if(lt(X,40),60,90))':"
                      "b='if(lt(X,20),3,120)':a='if(lt(X,20),0,255)'",
                      "-c:v", "rawvideo", "-pix_fmt", "bgra", movie}),
              0)
        << readLog();
    const Bytes source = decode(movie, "rgba");
    const std::string flc = convertCopy(movie, "global.avi", {"-global", "-debug", "-transparent", "0"});
    EXPECT_NE(readLog().find("Palette entries used: 4"), std::string::npos) << readLog();
    const avi::IndexedPlayback shown = avi::playFlcIndexed(FlcPlayer::Ffmpeg, flc, 64, 48, folder_, log_);
    ASSERT_EQ(shown.frames.size(), 4u);
    for (std::size_t f = 0; f < shown.frames.size(); ++f) {
        const avi::IndexedShow& frame = shown.frames[f];
        for (std::size_t entry = 0; entry < 256; ++entry) {
            ASSERT_FALSE(frame.palette[3 * entry] == 1 && frame.palette[3 * entry + 1] == 254) << "entry " << entry;
        }
        for (std::size_t p = 0; p < 64 * 48; ++p) {
            const std::uint8_t* pixel = source.data() + ((f % 3) * 64 * 48 + p) * 4;
            const std::size_t entry = frame.pixels[p];
            ASSERT_EQ(entry == 0, pixel[3] < 128) << "pixel " << p;
            if (entry == 0) continue;
            ASSERT_EQ((Rgb{frame.palette[3 * entry], frame.palette[3 * entry + 1], frame.palette[3 * entry + 2]}),
                      (Rgb{pixel[0], pixel[1], pixel[2]}))
                << "pixel " << p;
        }
    }
}

}  // namespace
