// Motion JPEG movies end to end: ffmpeg's and Pillow's JPEG frames in AVI
// files (4:2:0, 4:2:2, 4:4:4, greyscale, standard Huffman tables left out,
// a sound track, no handler but biCompression "MJPG", two fields in a
// chunk, a pipe) converted by the program must give the very FLC file that
// the same pictures give as uncompressed 24-bit video, where the pictures
// are the frames as libjpeg-turbo decodes them with its defaults (through
// Pillow; ffmpeg's own decoder upsamples chroma otherwise).  Damaged
// frames, progressive frames and frames of another size give a warning
// naming the frame and a complete file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "aviframes.h"
#include "codecs/mjpeg.h"
#include "ffmpegtest.h"
#include "flccheck.h"

namespace reelpack::testing {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kRate = 10;
constexpr int kFrames = 6;
constexpr const char* kPython = "/usr/bin/python3";

// Pillow's side: "decode OUT JPEG..." writes the pictures as bgr24, one
// after the other; "grey DIR N" writes N greyscale pictures DIR/gN.jpg;
// "fields DIR N" writes the even and odd lines of N colour pictures as
// DIR/fNe.jpg and DIR/fNo.jpg; "progressive IN OUT" saves IN progressive.
constexpr const char* kPillowScript = R"(
import sys
from PIL import Image
W, H = 160, 120
def picture(n):
    image = Image.new('RGB', (W, H))
    image.putdata([((x * 3 + n * 20) % 256, (y * 2 + x) % 256, (x * y + n * 40) % 256)
                   for y in range(H) for x in range(W)])
    return image
if sys.argv[1] == 'decode':
    with open(sys.argv[2], 'wb') as out:
        for name in sys.argv[3:]:
            r, g, b = Image.open(name).convert('RGB').split()
            out.write(Image.merge('RGB', (b, g, r)).tobytes())
elif sys.argv[1] == 'progressive':
    Image.open(sys.argv[2]).save(sys.argv[3], progressive=True)
elif sys.argv[1] == 'grey':
    for n in range(int(sys.argv[3])):
        picture(n).convert('L').save('%s/g%d.jpg' % (sys.argv[2], n))
else:
    for n in range(int(sys.argv[3])):
        image = picture(n)
        for name, first in (('e', 0), ('o', 1)):
            field = Image.new('RGB', (W, H // 2))
            for y in range(H // 2):
                field.paste(image.crop((0, 2 * y + first, W, 2 * y + first + 1)), (0, y))
            field.save('%s/f%d%s.jpg' % (sys.argv[2], n, name))
)";

// The picture without its DHT segments (the tables before SOS).
Bytes withoutHuffmanTables(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (marker == 0xDA) {
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
            break;
        }
        if (marker != 0xC4) {
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        }
        at += 2 + length;
    }
    return out;
}

// The "AVI1" APP0 segment, polarity 1 (the first field on the odd lines),
// put behind the picture's SOI.
Bytes withAvi1Marker(const Bytes& jpeg) {
    const Bytes segment{0xFF, 0xE0, 0x00, 0x0E, 'A', 'V', 'I', '1', 1, 0, 0, 0, 0, 0, 0, 0};
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// "head", the number and "tail" (GCC 12 misreads the plain string sums).
std::string numbered(const std::string& head, int number, const char* tail) {
    std::string text = head;
    text += std::to_string(number);
    text += tail;
    return text;
}

std::vector<Bytes> frameChunks(const Bytes& movie) {
    std::vector<Bytes> frames;
    for (const auto chunk : movieChunks(movie)) frames.emplace_back(chunk.begin(), chunk.end());
    return frames;
}

MovieRecipe jpegRecipe(aviwrite::FourCC handler, std::vector<Bytes> frames) {
    MovieRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.handler = handler;
    recipe.compression = "MJPG";
    recipe.rate = kRate;
    recipe.frameId = "00dc";
    recipe.frames = std::move(frames);
    return recipe;
}

class MjpegTest : public FfmpegTest {
protected:
    MjpegTest() : FfmpegTest("reelpack-mjpeg") {}

    void SetUp() override {
        FfmpegTest::SetUp();
        if (IsSkipped()) return;
        if (runCommand({kPython, "-c", "import PIL.Image"}, log_) != 0) GTEST_SKIP() << "Pillow is missing";
    }

    std::string file(const std::string& name) const { return folder_.file(name); }

    int pillow(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {kPython, "-c", kPillowScript});
        return runCommand(arguments, log_);
    }

    // ffmpeg's moving test pattern as Motion JPEG.
    std::string ffmpegMovie(const std::string& name, const std::vector<std::string>& coding, bool sound = false) {
        std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                           "testsrc2=size=160x120:rate=" + std::to_string(kRate)};
        if (sound) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(kFrames), "-c:v", "mjpeg"});
        arguments.insert(arguments.end(), coding.begin(), coding.end());
        if (sound) arguments.insert(arguments.end(), {"-c:a", "pcm_s16le", "-t", "0.6"});
        arguments.push_back(file(name));
        EXPECT_EQ(ffmpeg(arguments), 0) << readLog();
        return file(name);
    }

    // The pictures as Pillow (libjpeg-turbo, default settings) decodes them:
    // bgr24, top row first.
    Bytes pillowPictures(const std::vector<Bytes>& jpegs, const std::string& tag) {
        std::vector<std::string> arguments{"decode", file(tag + ".bgr24")};
        for (std::size_t i = 0; i < jpegs.size(); ++i) {
            arguments.push_back(file(numbered(tag, static_cast<int>(i), ".jpg")));
            writeFile(arguments.back(), jpegs[i]);
        }
        EXPECT_EQ(pillow(arguments), 0) << readLog();
        return readFile(file(tag + ".bgr24"));
    }

    // Uncompressed 24-bit video of the pictures, by ffmpeg.
    std::string rawMovie(const Bytes& bgr, const std::string& name) {
        writeFile(file(name + ".bgr24"), bgr);
        EXPECT_EQ(ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "160x120", "-r", std::to_string(kRate), "-i",
                          file(name + ".bgr24"), "-c:v", "rawvideo", "-pix_fmt", "bgr24", file(name)}),
                  0)
            << readLog();
        return file(name);
    }

    // The FLC file the program writes for the movie with the options.
    Bytes convert(const std::string& movie, const std::vector<std::string>& options, int expectedStatus = 0) {
        std::vector<std::string> command{REELPACK_BINARY};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"-o", movie + ".flc", movie});
        EXPECT_EQ(runCommand(command, log_), expectedStatus) << readLog();
        return readFile(movie + ".flc");
    }

    std::vector<std::string> warningLines() const {
        std::vector<std::string> warnings;
        for (const std::string& line : splitLines(readText(log_))) {
            if (line.starts_with("Warning: frame ")) warnings.push_back(line);
        }
        return warnings;
    }
};

// Weaves two fields of bgr24 pictures (each kHeight / 2 rows), the first on
// the odd lines.
Bytes weave(const Bytes& evenLines, const Bytes& oddLines, int frames) {
    const std::size_t row = kWidth * 3;
    Bytes out;
    for (int frame = 0; frame < frames; ++frame) {
        for (int y = 0; y < kHeight; ++y) {
            const Bytes& field = y % 2 == 0 ? evenLines : oddLines;
            const std::size_t at = (static_cast<std::size_t>(frame) * (kHeight / 2) + y / 2) * row;
            out.insert(out.end(), field.begin() + static_cast<std::ptrdiff_t>(at),
                       field.begin() + static_cast<std::ptrdiff_t>(at + row));
        }
    }
    return out;
}

enum class Source { Ffmpeg, Sound, NoTables, NoHandler, Greyscale, Fields };

struct Case {
    const char* name;
    Source source;
    std::vector<std::string> coding;  // ffmpeg's options for the video
};

TEST_F(MjpegTest, SameFileAsTheDecodedPicturesUncompressed) {
    const std::vector<Case> cases = {
        {"yuvj420p", Source::Ffmpeg, {"-pix_fmt", "yuvj420p", "-huffman", "optimal"}},
        {"yuvj422p", Source::Ffmpeg, {"-pix_fmt", "yuvj422p"}},
        {"yuvj444p", Source::Ffmpeg, {"-pix_fmt", "yuvj444p", "-huffman", "optimal"}},
        {"default-tables", Source::Ffmpeg, {"-pix_fmt", "yuvj420p", "-huffman", "default"}},
        {"no-tables", Source::NoTables, {"-pix_fmt", "yuvj420p", "-huffman", "default"}},
        {"no-handler", Source::NoHandler, {"-pix_fmt", "yuvj420p"}},
        {"sound", Source::Sound, {"-pix_fmt", "yuvj420p"}},
        {"greyscale", Source::Greyscale, {}},
        {"fields", Source::Fields, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        std::string movie;
        Bytes pictures;
        if (test.source == Source::Ffmpeg || test.source == Source::Sound || test.source == Source::NoTables ||
            test.source == Source::NoHandler) {
            movie = ffmpegMovie(name + ".avi", test.coding, test.source == Source::Sound);
            const std::vector<Bytes> frames = frameChunks(readFile(movie));
            ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
            pictures = pillowPictures(frames, name);
            if (test.source == Source::NoTables) {
                std::vector<Bytes> stripped;
                for (const Bytes& frame : frames) stripped.push_back(withoutHuffmanTables(frame));
                ASSERT_LT(stripped[0].size() + 400, frames[0].size()) << "the DHT segments are gone";
                movie = file(name + "-stripped.avi");
                writeFile(movie, buildAvi(jpegRecipe("MJPG", stripped)));
            } else if (test.source == Source::NoHandler) {
                // Four zero bytes for the handler: biCompression "MJPG" names the form.
                movie = file(name + "-rebuilt.avi");
                writeFile(movie, buildAvi(jpegRecipe(aviwrite::FourCC(0, 0, 0, 0), frames)));
            }
        } else if (test.source == Source::Greyscale) {
            ASSERT_EQ(pillow({"grey", folder_.path().string(), std::to_string(kFrames)}), 0) << readLog();
            std::vector<Bytes> frames;
            for (int i = 0; i < kFrames; ++i) frames.push_back(readFile(file(numbered("g", i, ".jpg"))));
            pictures = pillowPictures(frames, name);
            movie = file(name + ".avi");
            writeFile(movie, buildAvi(jpegRecipe("mjpg", frames)));
        } else {
            ASSERT_EQ(pillow({"fields", folder_.path().string(), std::to_string(kFrames)}), 0) << readLog();
            std::vector<Bytes> even, odd, chunks;
            for (int i = 0; i < kFrames; ++i) {
                even.push_back(readFile(file(numbered("f", i, "e.jpg"))));
                odd.push_back(readFile(file(numbered("f", i, "o.jpg"))));
                Bytes chunk = withAvi1Marker(odd.back());
                chunk.insert(chunk.end(), even.back().begin(), even.back().end());
                chunks.push_back(chunk);
            }
            pictures = weave(pillowPictures(even, name + "e"), pillowPictures(odd, name + "o"), kFrames);
            movie = file(name + ".avi");
            writeFile(movie, buildAvi(jpegRecipe("AVI1", chunks)));
        }
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kWidth * kHeight * 3 * kFrames));
        const std::string reference = rawMovie(pictures, name + "-raw.avi");
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-global"}}) {
            SCOPED_TRACE(options.empty() ? "default mode" : options[0]);
            const Bytes expected = convert(reference, options);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(convert(movie, options) == expected) << "the FLC files differ";
        }
        EXPECT_EQ(warningLines(), std::vector<std::string>{});
    }
}

TEST_F(MjpegTest, PipedMovie) {
    const std::string movie = ffmpegMovie("movie.avi", {"-pix_fmt", "yuvj420p"});
    const Bytes expected = convert(rawMovie(pillowPictures(frameChunks(readFile(movie)), "piped"), "raw.avi"), {});
    const std::string flc = file("piped.flc");
    ASSERT_EQ(runCommand({"bash", "-c",
                          "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=10 -frames:v 6 "
                          "-c:v mjpeg -pix_fmt yuvj420p -f avi - | " REELPACK_BINARY " -o " + flc + " -"},
                         log_),
              0)
        << readLog();
    EXPECT_TRUE(readFile(flc) == expected) << "the FLC files differ";
}

// Frames that cannot be decoded: each gets one warning line and the file is
// complete.  Where nothing of the frame could be painted (another size, not
// a JPEG picture) the picture before stays: the file is the one of the
// pictures with that frame repeated.
TEST_F(MjpegTest, DamagedFrames) {
    const std::vector<Bytes> frames = frameChunks(readFile(ffmpegMovie("movie.avi", {"-pix_fmt", "yuvj420p"})));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=80x60", "-frames:v", "1", file("small.jpg")}), 0);
    const std::string prefix = "the JPEG picture cannot be decoded: ";

    // Refused whole: frame 1 of another size, frame 2 progressive, frame 4
    // not a JPEG picture.
    writeFile(file("frame0.jpg"), frames[0]);
    ASSERT_EQ(pillow({"progressive", file("frame0.jpg"), file("progressive.jpg")}), 0) << readLog();
    std::vector<Bytes> refused = frames;
    refused[1] = readFile(file("small.jpg"));
    ASSERT_FALSE(refused[1].empty());
    refused[2] = readFile(file("progressive.jpg"));
    ASSERT_FALSE(refused[2].empty());
    refused[4] = Bytes(500, 0x5A);
    std::vector<Bytes> shown = frames;
    shown[1] = frames[0];
    shown[2] = frames[0];
    shown[4] = frames[3];
    const std::string refusedMovie = file("refused.avi");
    writeFile(refusedMovie, buildAvi(jpegRecipe("MJPG", refused)));
    const Bytes expected = convert(rawMovie(pillowPictures(shown, "shown"), "shown.avi"), {});
    std::filesystem::remove(log_);
    EXPECT_TRUE(convert(refusedMovie, {}) == expected) << "the FLC files differ";
    EXPECT_EQ(warningLines(),
              (std::vector<std::string>{"Warning: frame 1: " + prefix + "it is 80 x 60 pixels, not the movie's 160 x 120",
                                        "Warning: frame 2: " + prefix + "it is a progressive JPEG picture",
                                        "Warning: frame 4: " + prefix + "Not a JPEG file: starts with 0x5a 0x5a"}));

    // Damaged inside: frame 2 with bytes flipped, frame 3 cut short.
    std::vector<Bytes> damaged = frames;
    for (std::size_t i = damaged[2].size() / 2; i < damaged[2].size() / 2 + 40; ++i) damaged[2][i] ^= 0xFF;
    damaged[3].resize(damaged[3].size() / 3);
    const std::string damagedMovie = file("damaged.avi");
    writeFile(damagedMovie, buildAvi(jpegRecipe("MJPG", damaged)));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-global"}, {"-delta", "-dither"}, {"-best"}}) {
        SCOPED_TRACE(options.empty() ? "default mode" : options[0]);
        std::filesystem::remove(log_);
        const FlcReport report = checkFlcFile(convert(damagedMovie, options));
        EXPECT_TRUE(report.ok()) << report.problem;
        EXPECT_EQ(report.frameCount, static_cast<std::uint32_t>(kFrames + 1));
        const std::vector<std::string> warnings = warningLines();
        ASSERT_EQ(warnings.size(), 2u) << readLog();
        EXPECT_TRUE(warnings[0].starts_with("Warning: frame 2: " + prefix)) << warnings[0];
        EXPECT_TRUE(warnings[1].starts_with("Warning: frame 3: " + prefix)) << warnings[1];
    }
}

// Keeps the colours of every frame it is handed.
class PictureRecorder final : public ColourStage {
public:
    void convertRgb(const RgbFrame& frame, std::uint8_t*, std::size_t) override {
        pictures.emplace_back(frame.pixels, frame.pixels + frame.length);
    }
    const Palette& palette() const override { return palette_; }
    bool paletteWithEveryFrame() const override { return false; }
    std::vector<Bytes> pictures;

private:
    Palette palette_{};
};

// A frame decoded ahead (as the frame loop does on its second thread) gives
// the very picture it gives decoded in turn, damaged frames included: one
// cut short keeps the rows of the picture just before, not of the one the
// buffer it was decoded into held.
TEST_F(MjpegTest, DecodedAheadAsInTurn) {
    std::vector<Bytes> frames = frameChunks(readFile(ffmpegMovie("movie.avi", {"-pix_fmt", "yuvj420p"})));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    frames[2].resize(frames[2].size() / 3);
    frames[3].resize(frames[3].size() / 2);
    frames[4] = Bytes(300, 0x5A);
    MovieForm form;
    form.width = kWidth;
    form.height = kHeight;
    form.bitDepth = 24;
    form.pixelCount = static_cast<std::size_t>(kWidth * kHeight);
    Bytes picture(form.pixelCount);
    PictureRecorder inTurn, ahead;
    std::vector<std::string> inTurnWarnings, aheadWarnings;
    const auto inTurnDecoder = makeMjpegDecoder(form);
    const auto aheadDecoder = makeMjpegDecoder(form);
    ASSERT_TRUE(aheadDecoder->decodesAhead());
    for (const Bytes& frame : frames) {
        inTurnDecoder->decode(frame.data(), frame.size(), inTurn, picture.data(), picture.size());
        inTurnWarnings.push_back(inTurnDecoder->takeWarning());
        aheadDecoder->decodeAhead(frame.data(), frame.size());
        aheadDecoder->takeAhead(frame.data(), frame.size());
        aheadDecoder->decode(frame.data(), frame.size(), ahead, picture.data(), picture.size());
        aheadWarnings.push_back(aheadDecoder->takeWarning());
    }
    // The ring frame: frame 0 again, decoded in turn.
    aheadDecoder->decode(frames[0].data(), frames[0].size(), ahead, picture.data(), picture.size());
    inTurnDecoder->decode(frames[0].data(), frames[0].size(), inTurn, picture.data(), picture.size());
    EXPECT_EQ(aheadWarnings, inTurnWarnings);
    EXPECT_FALSE(inTurnWarnings[3].empty());
    ASSERT_EQ(ahead.pictures.size(), inTurn.pictures.size());
    for (std::size_t i = 0; i < ahead.pictures.size(); ++i) {
        EXPECT_TRUE(ahead.pictures[i] == inTurn.pictures[i]) << "picture " << i << " differs";
    }
    EXPECT_FALSE(inTurn.pictures[3] == inTurn.pictures[2]) << "frame 3 painted nothing";
}

}  // namespace
}  // namespace reelpack::testing
