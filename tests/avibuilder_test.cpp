// The AVI writers the other tests and the README rely on: the test builder
// (tests/support/avibuilder.h) and the makeavi tool.  Both must write files
// whose sizes, pad bytes, list sizes and idx1 entries agree, and the tool's
// files must read back in ffmpeg as the very frames it was given.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avibuilder.h"

namespace reelpack::testing {
namespace {

namespace fs = std::filesystem;
using aviwrite::FourCC;

std::string text(FourCC code) { return std::string(code.bytes.begin(), code.bytes.end()); }

// Lists every chunk as "id(size)" and every list as "LIST type{...}" (or
// "RIFF type{...}"), and checks on the way that the chunks of each list,
// with the pad bytes after odd sizes, fill its body exactly.
std::string shape(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end) {
    std::string out;
    std::size_t at = begin;
    while (at < end) {
        if (at + 8 > end) {
            ADD_FAILURE() << "chunk head at " << at << " runs past " << end;
            return out + "!";
        }
        const FourCC id = aviwrite::readFourCC(bytes, at);
        const std::uint32_t size = readU32(bytes, at + 4);
        const std::size_t dataEnd = at + 8 + size;
        if (dataEnd > end) {
            ADD_FAILURE() << text(id) << " at " << at << " of size " << size << " runs past " << end;
            return out + "!";
        }
        if (!out.empty()) out += " ";
        if (id == FourCC("LIST") || id == FourCC("RIFF")) {
            out += text(id) + " " + text(aviwrite::readFourCC(bytes, at + 8)) + "{" +
                   shape(bytes, at + 12, dataEnd) + "}";
        } else {
            out += text(id) + "(" + std::to_string(size) + ")";
        }
        at = dataEnd + size % 2;
    }
    if (at != end) ADD_FAILURE() << "pad byte runs past the end of the list at " << end;
    return out;
}

std::string shape(std::span<const std::uint8_t> bytes) { return shape(bytes, 0, bytes.size()); }

// Every idx1 entry names the chunk that stands at its offset (counted from
// the "movi" type code), with the same id and size, in file order.
void expectIndexMatchesMovie(std::span<const std::uint8_t> avi, std::size_t indexData,
                             const std::vector<std::size_t>& dataChunks, std::size_t movieType) {
    const std::uint32_t indexSize = readU32(avi, indexData - 4);
    ASSERT_EQ(indexSize, dataChunks.size() * aviwrite::IndexEntry::kSize);
    for (std::size_t i = 0; i < dataChunks.size(); ++i) {
        const std::size_t entry = indexData + i * aviwrite::IndexEntry::kSize;
        const std::size_t chunk = movieType + readU32(avi, entry + 8);
        EXPECT_EQ(chunk, dataChunks[i]) << "entry " << i;
        EXPECT_EQ(text(aviwrite::readFourCC(avi, entry)), text(aviwrite::readFourCC(avi, dataChunks[i])));
        EXPECT_EQ(readU32(avi, entry + 4), aviwrite::kAviifKeyframe);
        EXPECT_EQ(readU32(avi, entry + 12), readU32(avi, dataChunks[i] + 4)) << "entry " << i;
    }
}

// The heads of the data chunks (not lists) inside the movie list, in order.
std::vector<std::size_t> dataChunksOf(std::span<const std::uint8_t> avi, std::size_t begin, std::size_t end) {
    std::vector<std::size_t> heads;
    for (std::size_t at = begin; at + 8 <= end;) {
        const FourCC id = aviwrite::readFourCC(avi, at);
        if (id == FourCC("LIST")) {
            at += 12;  // step into the list
            continue;
        }
        heads.push_back(at);
        const std::uint32_t size = readU32(avi, at + 4);
        at += 8 + size + size % 2;
    }
    return heads;
}

// ---- The builder -----------------------------------------------------------

struct MovieCase {
    const char* name;
    MovieRecipe recipe;
    const char* expectedShape;
};

MovieRecipe withFrames(MovieRecipe recipe, std::size_t count, std::size_t size) {
    for (std::size_t i = 0; i < count; ++i) recipe.frames.push_back(Bytes(size, static_cast<std::uint8_t>(i + 1)));
    return recipe;
}

TEST(AviBuilder, MoviesAreWellFormed) {
    MovieRecipe interleaved;
    interleaved.secondStream = SecondStream::audio;
    interleaved.audioChunkSizes = {7, 0, 4};
    interleaved.junkSize = 5;
    interleaved.recLists = true;
    interleaved.frameId = "00dc";
    MovieRecipe twoVideo;
    twoVideo.secondStream = SecondStream::video;
    twoVideo.index = false;

    const MovieCase cases[] = {
        {"video only", withFrames(MovieRecipe{}, 2, 96),
         "RIFF AVI {LIST hdrl{avih(56) LIST strl{strh(56) strf(40)}} LIST movi{00db(96) 00db(96)} idx1(32)}"},
        {"audio, odd sizes, junk, rec lists", withFrames(interleaved, 3, 3),
         "RIFF AVI {LIST hdrl{avih(56) LIST strl{strh(56) strf(40)} LIST strl{strh(56) strf(16)}} JUNK(5) "
         "LIST movi{LIST rec {00dc(3) 01wb(7)} LIST rec {00dc(3)} LIST rec {00dc(3) 01wb(4)}} idx1(80)}"},
        {"second video stream, no index", withFrames(twoVideo, 1, 4),
         "RIFF AVI {LIST hdrl{avih(56) LIST strl{strh(56) strf(40)} LIST strl{strh(56) strf(40)}} "
         "LIST movi{00db(4)}}"},
    };
    for (const MovieCase& test : cases) {
        SCOPED_TRACE(test.name);
        MovieLayout layout;
        const Bytes avi = buildAvi(test.recipe, &layout);
        EXPECT_EQ(shape(avi), test.expectedShape);

        EXPECT_EQ(readU32(avi, layout.mainHeader + 16), test.recipe.frames.size());  // dwTotalFrames
        EXPECT_EQ(readU32(avi, layout.mainHeader + 24), layout.streamHeaders.size());  // dwStreams
        EXPECT_EQ(text(aviwrite::readFourCC(avi, layout.streamHeaders[0] + 4)), text(test.recipe.handler));
        EXPECT_EQ(text(aviwrite::readFourCC(avi, layout.movieList + 8)), "movi");
        ASSERT_EQ(layout.frameChunks.size(), test.recipe.frames.size());
        for (std::size_t frame = 0; frame < layout.frameChunks.size(); ++frame) {
            const std::size_t data = layout.frameChunks[frame] + 8;
            EXPECT_EQ(Bytes(avi.begin() + static_cast<std::ptrdiff_t>(data),
                            avi.begin() + static_cast<std::ptrdiff_t>(data + test.recipe.frames[frame].size())),
                      test.recipe.frames[frame]);
        }

        const std::size_t movieEnd = layout.movieList + 8 + readU32(avi, layout.movieList + 4);
        const auto dataChunks = dataChunksOf(avi, layout.firstMovieChunk, movieEnd);
        EXPECT_EQ(layout.index.has_value(), test.recipe.index);
        if (layout.index) expectIndexMatchesMovie(avi, *layout.index, dataChunks, layout.movieList + 8);
    }
}

TEST(AviBuilder, AudioStreamDescribesPcmAndChunksCarryThePattern) {
    MovieRecipe recipe = withFrames(MovieRecipe{}, 2, 96);
    recipe.secondStream = SecondStream::audio;
    recipe.audioChunkSizes = {6, 10};
    MovieLayout layout;
    const Bytes avi = buildAvi(recipe, &layout);

    const std::size_t audioHeader = layout.streamHeaders.at(1);
    EXPECT_EQ(text(aviwrite::readFourCC(avi, audioHeader)), "auds");
    EXPECT_EQ(readU32(avi, audioHeader + 32), 8u);  // dwLength: 16 bytes of 16-bit mono samples
    const std::size_t waveFormat = audioHeader + 56 + 8;  // past strh and the strf head
    EXPECT_EQ(readU16(avi, waveFormat), 1);                   // PCM
    EXPECT_EQ(readU16(avi, waveFormat + 12), 2);              // nBlockAlign
    const std::size_t secondAudio = layout.frameChunks[1] + 8 + 96 + 8;
    EXPECT_EQ(avi[secondAudio + 3], audioByte(1, 3));
}

TEST(AviBuilder, RiffWriterWritesLyingSizesAndOmittedPadsAsAsked) {
    RiffWriter riff;
    riff.chunk("JUNK", Bytes{1, 2, 3}, {.sizeField = 100, .padOddSize = false});
    riff.list("INFO", [](RiffWriter& info) { info.chunk("ISFT", Bytes{'x'}); }, 0);
    riff.raw(Bytes{0xAA});
    const Bytes expected{'J', 'U', 'N', 'K', 100, 0, 0, 0, 1,   2,   3,   'L', 'I', 'S', 'T', 0, 0,
                         0,   0,   'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 1,   0,   0,   0,   'x', 0, 0xAA};
    EXPECT_EQ(riff.bytes(), expected);
}

TEST(AviBuilder, RecordsPlaceFieldsAtThePublishedOffsets) {
    const Bytes main = aviMainHeader(7, 160, 120, 40000, 2);
    ASSERT_EQ(main.size(), 56u);
    EXPECT_EQ(readU32(main, 0), 40000u);
    EXPECT_EQ(readU32(main, 12), aviwrite::kAvifHasIndex);
    EXPECT_EQ(readU32(main, 16), 7u);
    EXPECT_EQ(readU32(main, 24), 2u);
    EXPECT_EQ(readU32(main, 32), 160u);
    EXPECT_EQ(readU32(main, 36), 120u);

    const Bytes stream = streamHeader("vids", "msvc", 2, 25, 9, 1234);
    ASSERT_EQ(stream.size(), 56u);
    EXPECT_EQ(text(aviwrite::readFourCC(stream, 0)), "vids");
    EXPECT_EQ(text(aviwrite::readFourCC(stream, 4)), "msvc");
    EXPECT_EQ(readU32(stream, 20), 2u);
    EXPECT_EQ(readU32(stream, 24), 25u);
    EXPECT_EQ(readU32(stream, 32), 9u);
    EXPECT_EQ(readU32(stream, 36), 1234u);

    const Bytes bitmap = bitmapInfoHeader(6, -2, 16, "CRAM");
    ASSERT_EQ(bitmap.size(), 40u);
    EXPECT_EQ(readU32(bitmap, 0), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(readU32(bitmap, 4)), 6);
    EXPECT_EQ(static_cast<std::int32_t>(readU32(bitmap, 8)), -2);
    EXPECT_EQ(readU16(bitmap, 12), 1);
    EXPECT_EQ(readU16(bitmap, 14), 16);
    EXPECT_EQ(text(aviwrite::readFourCC(bitmap, 16)), "CRAM");
    EXPECT_EQ(readU32(bitmap, 20), 2u * 12u);  // two rows of 6 x 2 bytes, already a multiple of 4

    const Bytes wave = waveFormat(2, 22050, 16);
    ASSERT_EQ(wave.size(), 16u);
    EXPECT_EQ(readU16(wave, 0), 1);
    EXPECT_EQ(readU16(wave, 2), 2);
    EXPECT_EQ(readU32(wave, 4), 22050u);
    EXPECT_EQ(readU32(wave, 8), 22050u * 4);
    EXPECT_EQ(readU16(wave, 12), 4);
    EXPECT_EQ(readU16(wave, 14), 16);
}

TEST(AviBuilder, DibFrameStoresBottomRowFirstInBlueGreenRed) {
    // Top row, then bottom row, as red, green, blue.
    const Bytes topDownRgb{0x00, 0x00, 0xC0, 0x00, 0xE0, 0x00, 0xE0, 0x00, 0x00, 0x56, 0x34, 0x12,
                           0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x1F, 0x1F, 0x3F, 0x20, 0x20, 0x40};
    const Bytes stored{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x3F, 0x1F, 0x1F, 0x40, 0x20, 0x20,
                       0xC0, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0xE0, 0x12, 0x34, 0x56};
    EXPECT_EQ(dibFrameFromTopDown(topDownRgb, 4, 2), stored);

    // A row of 2 pixels is 6 bytes, stored padded to 8.
    const Bytes narrow{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(dibFrameFromTopDown(narrow, 2, 2), (Bytes{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
}

// ---- The makeavi tool --------------------------------------------------------

const std::string kMakeAvi = REELPACK_BUILD_DIR "/makeavi";

// A scratch directory of the test's own, removed afterwards.
class MakeAviTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kMakeAvi)) << kMakeAvi << " is not built";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("reelpack_makeavi_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a shell command; its exit status, or -1 when it did not exit.
    static int run(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static Bytes readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void writeFile(const std::string& name, const Bytes& bytes) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

// Raw bgr24 frames whose every byte says where it stands.
Bytes rawFrames(int width, int height, int frames) {
    Bytes raw;
    for (int frame = 0; frame < frames; ++frame)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x) raw.push_back(static_cast<std::uint8_t>(frame * 50 + y * 13 + x));
    return raw;
}

// The header-list fields that makeavi patches once the movie is written.
struct Counts {
    std::uint32_t totalFrames;
    std::uint32_t videoLength;
    std::int32_t biHeight;
};

Counts countsOf(const Bytes& avi) {
    // RIFF head 12, LIST hdrl head 12, avih head 8: the avih data at 32;
    // then LIST strl head 12 and strh head 8 put the strh data at 32+56+20.
    const std::size_t mainHeader = 32;
    const std::size_t streamHeader = mainHeader + 56 + 20;
    const std::size_t bitmapHeader = streamHeader + 56 + 8;
    return {readU32(avi, mainHeader + 16), readU32(avi, streamHeader + 32),
            static_cast<std::int32_t>(readU32(avi, bitmapHeader + 8))};
}

TEST_F(MakeAviTool, WritesFramesBottomUpOrAsGivenAndPatchesTheCounts) {
    const int width = 12, height = 4, frames = 3;
    const Bytes raw = rawFrames(width, height, frames);
    writeFile(path("in.bgr"), raw);
    const std::size_t rowBytes = width * 3;

    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        ASSERT_EQ(run(kMakeAvi + " dib 12 4 10 " + path("in.bgr") + " " + path("out.avi") +
                      (topDown ? " --top-down" : "") + " > /dev/null"),
                  0);
        const Bytes avi = readFile(path("out.avi"));
        EXPECT_EQ(shape(avi), "RIFF AVI {LIST hdrl{avih(56) LIST strl{strh(56) strf(40)}} "
                              "LIST movi{00db(144) 00db(144) 00db(144)} idx1(48)}");
        const Counts counts = countsOf(avi);
        EXPECT_EQ(counts.totalFrames, 3u);
        EXPECT_EQ(counts.videoLength, 3u);
        EXPECT_EQ(counts.biHeight, topDown ? -height : height);

        const std::size_t movieList = avi.size() - 8 - 48 - (8 + 4 + 3 * (8 + 144));
        ASSERT_EQ(text(aviwrite::readFourCC(avi, movieList + 8)), "movi");
        const auto chunks = dataChunksOf(avi, movieList + 12, avi.size() - 56);
        expectIndexMatchesMovie(avi, avi.size() - 48, chunks, movieList + 8);
        for (int frame = 0; frame < frames; ++frame) {
            for (int stored = 0; stored < height; ++stored) {
                const int row = topDown ? stored : height - 1 - stored;
                const auto source = raw.begin() + static_cast<std::ptrdiff_t>((frame * height + row) * rowBytes);
                const auto written = avi.begin() + static_cast<std::ptrdiff_t>(chunks[frame] + 8 + stored * rowBytes);
                EXPECT_TRUE(std::equal(source, source + static_cast<std::ptrdiff_t>(rowBytes), written))
                    << "frame " << frame << " stored row " << stored;
            }
        }
    }
}

TEST_F(MakeAviTool, InterleavesAudioAtTheFramesPaceWithoutDrift) {
    writeFile(path("in.bgr"), rawFrames(4, 2, 3));
    // 1000 samples a second at 3 frames a second: 333, 333 and 334 samples.
    Bytes samples(2000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
    writeFile(path("in.s16"), samples);
    ASSERT_EQ(run(kMakeAvi + " dib 4 2 3 " + path("in.bgr") + " " + path("out.avi") + " --audio " + path("in.s16") +
                  " --rate 1000 --channels 1 > /dev/null"),
              0);
    const Bytes avi = readFile(path("out.avi"));
    EXPECT_EQ(shape(avi), "RIFF AVI {LIST hdrl{avih(56) LIST strl{strh(56) strf(40)} LIST strl{strh(56) strf(16)}} "
                          "LIST movi{00db(24) 01wb(666) 00db(24) 01wb(666) 00db(24) 01wb(668)} idx1(96)}");

    const std::size_t audioHeader = 32 + 56 + 20 + 56 + 8 + 40 + 20;
    EXPECT_EQ(text(aviwrite::readFourCC(avi, audioHeader)), "auds");
    EXPECT_EQ(readU32(avi, audioHeader + 32), 1000u);  // dwLength in samples
    EXPECT_EQ(readU32(avi, 32 + 24), 2u);              // dwStreams

    Bytes audioBack;
    const std::size_t movieData = audioHeader + 56 + 8 + 16 + 12;
    for (const std::size_t chunk : dataChunksOf(avi, movieData, avi.size() - 8 - 96)) {
        if (aviwrite::readFourCC(avi, chunk) != FourCC("01wb")) continue;
        const auto data = avi.begin() + static_cast<std::ptrdiff_t>(chunk + 8);
        audioBack.insert(audioBack.end(), data, data + readU32(avi, chunk + 4));
    }
    EXPECT_EQ(audioBack, samples);
}

TEST_F(MakeAviTool, SampleMovieMoves) {
    ASSERT_EQ(run(kMakeAvi + " sample " + path("small.avi") + " 16 8 5 > /dev/null"), 0);
    const Bytes avi = readFile(path("small.avi"));
    EXPECT_EQ(shape(avi), "RIFF AVI {LIST hdrl{avih(56) LIST strl{strh(56) strf(40)}} "
                          "LIST movi{00db(384) 00db(384) 00db(384) 00db(384) 00db(384)} idx1(80)}");
    const std::size_t firstFrame = avi.size() - 88 - 5 * 392 + 8;
    const Bytes first(avi.begin() + static_cast<std::ptrdiff_t>(firstFrame),
                      avi.begin() + static_cast<std::ptrdiff_t>(firstFrame + 384));
    const Bytes last(avi.begin() + static_cast<std::ptrdiff_t>(firstFrame + 4 * 392),
                     avi.begin() + static_cast<std::ptrdiff_t>(firstFrame + 4 * 392 + 384));
    EXPECT_NE(first, last);

    ASSERT_EQ(run(kMakeAvi + " sample " + path("default.avi") + " > /dev/null"), 0);
    const Counts counts = countsOf(readFile(path("default.avi")));
    EXPECT_EQ(counts.totalFrames, 48u);
    EXPECT_EQ(counts.biHeight, 120);
}

TEST_F(MakeAviTool, RefusesBadArgumentsAndBadInputs) {
    writeFile(path("short.bgr"), Bytes(12 * 4 * 3 + 5));
    writeFile(path("empty.bgr"), Bytes{});
    const std::string out = " " + path("out.avi");
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"play x.avi", 2},
        {"dib 12 4 0 " + path("short.bgr") + out, 2},
        {"dib 12 four 10 " + path("short.bgr") + out, 2},
        {"dib 12 4 10 " + path("short.bgr") + out + " --rate 8000", 2},
        {"dib 12 4 10 " + path("short.bgr") + out + " --loud", 2},
        {"sample" + out + " 16 8", 2},
        {"dib 12 4 10 " + path("missing.bgr") + out, 1},
        {"dib 12 4 10 " + path("short.bgr") + out, 1},
        {"dib 12 4 10 " + path("empty.bgr") + out, 1},
        {"dib 12 4 10 " + path("short.bgr") + " " + path("no/such/dir/out.avi"), 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments);
        EXPECT_EQ(run(kMakeAvi + " " + test.arguments + " > /dev/null 2>&1"), test.status);
        EXPECT_FALSE(fs::exists(path("out.avi"))) << "a failed run leaves no movie behind";
    }
}

// ---- ffmpeg reads what makeavi writes --------------------------------------

bool haveFfmpeg() { return std::system("command -v ffmpeg > /dev/null 2>&1") == 0; }

TEST_F(MakeAviTool, FfmpegDecodesTheVeryFramesAndSamples) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error ";
    ASSERT_EQ(run(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 5 -f rawvideo -pix_fmt bgr24 - > " +
                  path("in.bgr")),
              0);
    ASSERT_EQ(run(ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -f s16le -ac 1 - > " +
                  path("in.s16")),
              0);
    ASSERT_EQ(run(ffmpeg + "-f lavfi -i testsrc2=size=62x30:rate=10 -frames:v 3 -f rawvideo -pix_fmt bgr24 - > " +
                  path("narrow.bgr")),
              0);
    const Bytes video = readFile(path("in.bgr"));
    ASSERT_EQ(video.size(), 64u * 48 * 3 * 5);

    const struct {
        const char* name;
        std::string arguments;
        std::string input;
        bool audio;
    } cases[] = {
        {"bottom-up", "dib 64 48 10 " + path("in.bgr"), path("in.bgr"), false},
        {"top-down", "dib 64 48 10 " + path("in.bgr") + " --top-down", path("in.bgr"), false},
        {"with audio", "dib 64 48 10 " + path("in.bgr") + " --audio " + path("in.s16") + " --rate 8000",
         path("in.bgr"), true},
        {"rows padded to 4 bytes", "dib 62 30 10 " + path("narrow.bgr"), path("narrow.bgr"), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(run(kMakeAvi + " " + test.arguments + " " + path("out.avi") + " > /dev/null"), 0);
        ASSERT_EQ(run(ffmpeg + "-i " + path("out.avi") + " -map 0:v -f rawvideo -pix_fmt bgr24 - > " +
                      path("back.bgr")),
                  0);
        EXPECT_TRUE(readFile(path("back.bgr")) == readFile(test.input)) << "decoded frames differ";
        if (!test.audio) continue;
        ASSERT_EQ(run(ffmpeg + "-i " + path("out.avi") + " -map 0:a -f s16le - > " + path("back.s16")), 0);
        EXPECT_TRUE(readFile(path("back.s16")) == readFile(path("in.s16"))) << "decoded samples differ";
    }

    ASSERT_EQ(run(kMakeAvi + " sample " + path("sample.avi") + " > /dev/null"), 0);
    ASSERT_EQ(run(ffmpeg + "-i " + path("sample.avi") + " -f rawvideo -pix_fmt bgr24 - > " + path("sample.bgr")), 0);
    EXPECT_EQ(fs::file_size(path("sample.bgr")), 160u * 120 * 3 * 48);
}

}  // namespace
}  // namespace reelpack::testing
