// Decoding speed of the CD-ROM era codecs on 640 x 480 movies: Cinepak
// (made by ffmpeg), Microsoft RLE 8 and 4 bits and 8-bit Video 1 (made by the
// project's encoders from ffmpeg's test pattern, reduced to a fixed palette).
// Each case decodes every frame of its movie into one picture, as the frame
// loop does.  The movies stay in /tmp/reelpack_bench_<codec>.avi, so that
// `ffmpeg -i movie.avi -f null -` can be timed on the very same files.
//
// REELPACK_BENCH_FRAMES sets the frame count (60 by default; 300 for the
// comparison with ffmpeg).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tools/aviencode.h"
#include "codecs/cinepak.h"
#include "codecs/msrle.h"
#include "codecs/msvc.h"

namespace {

using reelpack::aviwrite::Bytes;

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

int frameCount() {
    const char* given = std::getenv("REELPACK_BENCH_FRAMES");
    const int count = given != nullptr ? std::atoi(given) : 0;
    return count > 0 ? count : 60;
}

struct Movie {
    std::vector<Bytes> frames;
    std::size_t frameBytes = 0;
    std::string error;
};

bool readWholeFile(const std::string& path, Bytes& bytes) {
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr) return false;
    std::uint8_t block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, input)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool ok = std::ferror(input) == 0;
    std::fclose(input);
    return ok;
}

bool writeWholeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* output = std::fopen(path.c_str(), "wb");
    if (output == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
    return std::fclose(output) == 0 && ok;
}

// The "00dc" chunks of the movie list, in order (RIFF sizes, pad bytes and
// nested lists followed; a chunk running past its parent ends the walk).
void collectFrames(const Bytes& file, std::size_t begin, std::size_t end, bool inMovieList, Movie& movie) {
    std::size_t position = begin;
    while (position < end && end - position >= 8) {
        const std::uint8_t* head = file.data() + position;
        const std::size_t size = reelpack::aviwrite::readU32(file, position + 4);
        if (size > end - position - 8) return;
        if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "LIST", 4) == 0) && size >= 4) {
            collectFrames(file, position + 12, position + 8 + size, inMovieList || std::memcmp(head + 8, "movi", 4) == 0, movie);
        } else if (inMovieList && std::memcmp(head, "00dc", 4) == 0) {
            movie.frames.emplace_back(head + 8, head + 8 + size);
            movie.frameBytes += size;
        }
        position += 8 + size + (size & 1u);
    }
}

std::string ffmpegSource() {
    return "-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " + std::to_string(frameCount());
}

Movie cinepakMovie() {
    Movie movie;
    const std::string path = "/tmp/reelpack_bench_cinepak.avi";
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + ffmpegSource() + " -c:v cinepak " + path;
    Bytes file;
    if (std::system(command.c_str()) != 0 || !readWholeFile(path, file)) {
        movie.error = "ffmpeg could not make " + path;
        return movie;
    }
    collectFrames(file, 0, file.size(), false, movie);
    if (movie.frames.empty()) movie.error = "no frames in " + path;
    return movie;
}

enum class Paletted { rle8, rle4, msvc8 };

// The test pattern reduced to a fixed palette: 3-3-2 for 256 colours, one
// bit of red and blue and two of green for 16.
std::vector<Bytes> palettedPictures(bool sixteenColours, std::string& error) {
    const std::string path = "/tmp/reelpack_bench_pattern.bgr24";
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + ffmpegSource() + " -f rawvideo -pix_fmt bgr24 " + path;
    Bytes raw;
    if (std::system(command.c_str()) != 0 || !readWholeFile(path, raw)) {
        error = "ffmpeg could not make " + path;
        return {};
    }
    std::remove(path.c_str());
    std::vector<Bytes> pictures;
    for (std::size_t at = 0; at + kPixels * 3 <= raw.size(); at += kPixels * 3) {
        Bytes picture(kPixels);
        for (std::size_t i = 0; i < kPixels; ++i) {
            const std::uint8_t* bgr = raw.data() + at + 3 * i;
            picture[i] = sixteenColours ? static_cast<std::uint8_t>((bgr[2] >> 7) << 3 | (bgr[1] >> 6) << 1 | bgr[0] >> 7)
                                        : static_cast<std::uint8_t>((bgr[2] & 0xE0) | (bgr[1] >> 5) << 2 | bgr[0] >> 6);
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Codes the pictures (a whole picture every 25 frames, changes between) and
// writes the movie for ffmpeg to time.
Movie palettedMovie(Paletted codec) {
    using namespace reelpack::aviwrite;
    namespace encode = reelpack::aviencode;
    Movie movie;
    const bool sixteen = codec == Paletted::rle4;
    const std::vector<Bytes> pictures = palettedPictures(sixteen, movie.error);
    if (pictures.empty()) {
        if (movie.error.empty()) movie.error = "no pictures";
        return movie;
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::uint8_t* previous = i % 25 == 0 ? nullptr : pictures[i - 1].data();
        movie.frames.push_back(codec == Paletted::rle8   ? encode::encodeRle8(pictures[i].data(), previous, kWidth, kHeight)
                               : codec == Paletted::rle4 ? encode::encodeRle4(pictures[i].data(), previous, kWidth, kHeight)
                                                         : encode::encodeMsvc8(pictures[i].data(), previous, kWidth, kHeight));
        movie.frameBytes += movie.frames.back().size();
    }

    const FourCC compression = codec == Paletted::rle8 ? encode::kBiRle8 : codec == Paletted::rle4 ? encode::kBiRle4 : FourCC("CRAM");
    BitmapInfoHeader format = makeBitmapInfoHeader(kWidth, kHeight, sixteen ? 4 : 8, compression);
    const Bytes palette = reelpack::aviencode::paletteEntries(reelpack::aviencode::fixedPaletteRgb(sixteen));
    format.clrUsed = static_cast<std::uint32_t>(palette.size() / 4);
    StreamRecords video{makeVideoStreamHeader(codec == Paletted::msvc8 ? FourCC("MSVC") : FourCC("mrle"), 1, 25,
                                              static_cast<std::uint32_t>(movie.frames.size()), kWidth, kHeight, 0),
                        toBytes(format)};
    video.format.insert(video.format.end(), palette.begin(), palette.end());
    AviMainHeader mainHeader;
    mainHeader.microSecPerFrame = 40000;
    mainHeader.flags = kAvifHasIndex;
    mainHeader.totalFrames = static_cast<std::uint32_t>(movie.frames.size());
    mainHeader.streams = 1;
    mainHeader.width = kWidth;
    mainHeader.height = kHeight;
    RiffWriter riff;
    std::vector<IndexEntry> index;
    riff.list("AVI ", [&](RiffWriter& body) {
        appendHeaderList(body, mainHeader, std::span<const StreamRecords>(&video, 1));
        body.list("movi", [&](RiffWriter& movieList) {
            const std::size_t movieType = movieList.size() - 4;
            for (const Bytes& frame : movie.frames) {
                index.push_back({"00dc", kAviifKeyframe, static_cast<std::uint32_t>(movieList.size() - movieType),
                                 static_cast<std::uint32_t>(frame.size())});
                movieList.chunk("00dc", frame);
            }
        });
        appendIndex(body, index);
    }, std::nullopt, "RIFF");
    const char* names[] = {"rle8", "rle4", "msvc8"};
    const std::string path = std::string("/tmp/reelpack_bench_") + names[static_cast<int>(codec)] + ".avi";
    if (!writeWholeFile(path, riff.bytes())) movie.error = "cannot write " + path;
    return movie;
}

template <typename Decode>
void benchDecoding(benchmark::State& state, const Movie& movie, Decode decode) {
    if (!movie.error.empty()) {
        state.SkipWithError(movie.error.c_str());
        return;
    }
    for (auto _ : state) {
        for (const Bytes& frame : movie.frames) decode(frame);
        benchmark::ClobberMemory();
    }
    const auto frames = static_cast<double>(movie.frames.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * movie.frameBytes));
    state.counters["frames/s"] = benchmark::Counter(frames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = frames;
}

void BM_CinepakDecodeMovie(benchmark::State& state) {
    static const Movie movie = cinepakMovie();
    reelpack::CinepakDecoder decoder(kWidth, kHeight);
    benchDecoding(state, movie, [&decoder](const Bytes& frame) {
        decoder.decode(frame.data(), frame.size());
        benchmark::DoNotOptimize(decoder.picture().data());
    });
}
BENCHMARK(BM_CinepakDecodeMovie)->Unit(benchmark::kMillisecond);

// The fixed 3-3-2 palette's path: values painted straight into the 8-bit
// picture, no 24-bit picture and no conversion.
void BM_CinepakDecodeMovieFixed332(benchmark::State& state) {
    static const Movie movie = cinepakMovie();
    reelpack::CinepakDecoder decoder(kWidth, kHeight);
    Bytes picture(kPixels, 0);
    benchDecoding(state, movie, [&decoder, &picture](const Bytes& frame) {
        decoder.decodeFixed332(frame.data(), frame.size(), picture.data(), picture.size());
        benchmark::DoNotOptimize(picture.data());
    });
}
BENCHMARK(BM_CinepakDecodeMovieFixed332)->Unit(benchmark::kMillisecond);

template <Paletted codec>
void BM_PalettedDecodeMovie(benchmark::State& state) {
    static const Movie movie = palettedMovie(codec);
    Bytes picture(kPixels, 0);
    benchDecoding(state, movie, [&picture](const Bytes& frame) {
        if (codec == Paletted::rle8) reelpack::decodeMsRle8(frame.data(), frame.size(), picture.data(), picture.size(), kWidth, kHeight);
        if (codec == Paletted::rle4) reelpack::decodeMsRle4(frame.data(), frame.size(), picture.data(), picture.size(), kWidth, kHeight);
        if (codec == Paletted::msvc8) reelpack::decodeMsvc8(frame.data(), frame.size(), picture.data(), picture.size(), kWidth, kHeight);
        benchmark::DoNotOptimize(picture.data());
    });
}
BENCHMARK(BM_PalettedDecodeMovie<Paletted::rle8>)->Name("BM_MsRle8DecodeMovie")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PalettedDecodeMovie<Paletted::rle4>)->Name("BM_MsRle4DecodeMovie")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PalettedDecodeMovie<Paletted::msvc8>)->Name("BM_Msvc8DecodeMovie")->Unit(benchmark::kMillisecond);

}  // namespace
