// Microsoft Video 1 decoding speed on a real movie, beside a memcpy of the
// same frame bytes as the yardstick.  Both report the frames' coded bytes
// per second, so their ratio reads directly.  Then the line-delta coding of
// the movie's pictures, beside the BYTE_RUN coding of the same pictures.
//
// The movie is REELPACK_MSVC_MOVIE when set; otherwise ffmpeg makes a
// 640 x 480, 60-frame test pattern movie on first use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flc/byterun.h"
#include "flc/flcfile.h"
#include "flc/flidelta.h"
#include "flc/repeatrun.h"
#include "codecs/msvc.h"

namespace {

constexpr std::int32_t kMovieWidth = 640;
constexpr std::int32_t kMovieHeight = 480;
constexpr const char* kDefaultMoviePath = "/tmp/reelpack_bench_msvc.avi";

struct FrameSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct Movie {
    std::vector<std::uint8_t> file;
    std::vector<FrameSpan> frames;
    std::size_t frameBytes = 0;  // all frames' data added up
    std::string error;           // why there is no movie, if there is none
};

std::uint32_t readLittle32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool isFourCC(const std::uint8_t* bytes, const char* code) {
    return std::memcmp(bytes, code, 4) == 0;
}

// Walks the RIFF chunks in [begin, end): each is a four-character id, a
// 32-bit little-endian size and the data, padded to an even length.  "RIFF"
// and "LIST" chunks hold a four-character type and then more chunks.  The
// "00dc" chunks (stream 0, compressed video) inside the "movi" list are the
// frames.
void collectFrames(const std::vector<std::uint8_t>& file, std::size_t begin, std::size_t end,
                   bool insideMovieList, std::vector<FrameSpan>& frames) {
    std::size_t position = begin;
    while (end - position >= 8 && position < end) {
        const std::uint8_t* header = file.data() + position;
        const std::size_t dataLength = readLittle32(header + 4);
        const std::size_t dataBegin = position + 8;
        if (dataLength > end - dataBegin) {
            return;  // a chunk running past its parent: the file is cut short
        }
        if ((isFourCC(header, "RIFF") || isFourCC(header, "LIST")) && dataLength >= 4) {
            const bool movieList = isFourCC(header + 8, "movi");
            collectFrames(file, dataBegin + 4, dataBegin + dataLength,
                          insideMovieList || movieList, frames);
        } else if (insideMovieList && isFourCC(header, "00dc")) {
            frames.push_back({dataBegin, dataLength});
        }
        position = dataBegin + dataLength + (dataLength & 1u);
    }
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr) {
        return false;
    }
    std::uint8_t block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, input)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    const bool ok = std::ferror(input) == 0;
    std::fclose(input);
    return ok;
}

Movie loadMovie() {
    Movie movie;
    std::string path;
    if (const char* given = std::getenv("REELPACK_MSVC_MOVIE"); given != nullptr && *given) {
        path = given;
    } else {
        path = kDefaultMoviePath;
        const std::string command =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 60 "
            "-c:v msvideo1 " + path;
        if (std::system(command.c_str()) != 0) {
            movie.error = "ffmpeg could not make " + path;
            return movie;
        }
    }
    if (!readWholeFile(path, movie.file)) {
        movie.error = "cannot read " + path;
        return movie;
    }
    collectFrames(movie.file, 0, movie.file.size(), false, movie.frames);
    for (const FrameSpan& frame : movie.frames) {
        movie.frameBytes += frame.length;
    }
    if (movie.frames.empty()) {
        movie.error = "no 00dc frames in " + path;
    }
    return movie;
}

const Movie& benchMovie() {
    static const Movie movie = loadMovie();
    return movie;
}

void BM_MsvcDecodeMovie(benchmark::State& state) {
    const Movie& movie = benchMovie();
    if (!movie.error.empty()) {
        state.SkipWithError(movie.error.c_str());
        return;
    }
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kMovieWidth) * kMovieHeight, 0);
    for (auto _ : state) {
        for (const FrameSpan& frame : movie.frames) {
            reelpack::decodeMsvc(movie.file.data() + frame.offset, frame.length, picture.data(),
                                 picture.size(), kMovieWidth, kMovieHeight);
        }
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    const auto frames = static_cast<double>(movie.frames.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * movie.frameBytes));
    state.counters["frames/s"] =
        benchmark::Counter(frames * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["frames"] = frames;
}
BENCHMARK(BM_MsvcDecodeMovie)->Unit(benchmark::kMillisecond);

// The yardstick: copying the same frame bytes, frame by frame.
void BM_MsvcMemcpyFrameBytes(benchmark::State& state) {
    const Movie& movie = benchMovie();
    if (!movie.error.empty()) {
        state.SkipWithError(movie.error.c_str());
        return;
    }
    std::size_t largestFrame = 0;
    for (const FrameSpan& frame : movie.frames) {
        largestFrame = frame.length > largestFrame ? frame.length : largestFrame;
    }
    std::vector<std::uint8_t> copy(largestFrame, 0);
    for (auto _ : state) {
        for (const FrameSpan& frame : movie.frames) {
            std::memcpy(copy.data(), movie.file.data() + frame.offset, frame.length);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * movie.frameBytes));
}
BENCHMARK(BM_MsvcMemcpyFrameBytes)->Unit(benchmark::kMillisecond);

// The movie's pictures, decoded once, for the coding benchmarks below.
const std::vector<std::vector<std::uint8_t>>& benchPictures() {
    static const std::vector<std::vector<std::uint8_t>> pictures = [] {
        std::vector<std::vector<std::uint8_t>> decoded;
        const Movie& movie = benchMovie();
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(kMovieWidth) * kMovieHeight, 0);
        for (const FrameSpan& frame : movie.frames) {
            reelpack::decodeMsvc(movie.file.data() + frame.offset, frame.length, picture.data(),
                                 picture.size(), kMovieWidth, kMovieHeight);
            decoded.push_back(picture);
        }
        return decoded;
    }();
    return pictures;
}

// Codes every picture after the first with `code(pictureIndex, body,
// capacity)`, which returns the body length, and reports the mean body size.
template <typename Coder>
void benchCodingPictures(benchmark::State& state, Coder code) {
    const Movie& movie = benchMovie();
    if (!movie.error.empty()) {
        state.SkipWithError(movie.error.c_str());
        return;
    }
    const auto& pictures = benchPictures();
    std::vector<std::uint8_t> body(pictures.front().size(), 0);
    std::int64_t bodyBytes = 0;
    for (auto _ : state) {
        bodyBytes = 0;
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            bodyBytes += code(i, body.data(), body.size());
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body bytes/frame"] =
        static_cast<double>(bodyBytes) / static_cast<double>(pictures.size() - 1);
}

// The line-delta body of every picture against the one before: the work
// "-delta" adds to a frame.
void BM_DeltaFlcMovie(benchmark::State& state) {
    reelpack::DeltaFlcEncoder encoder;
    benchCodingPictures(state, [&encoder](std::size_t i, std::uint8_t* body, std::size_t capacity) {
        const auto& pictures = benchPictures();
        return encoder.encode(pictures[i - 1].data(), pictures[i].data(), kMovieWidth, kMovieHeight,
                              body, capacity);
    });
}
BENCHMARK(BM_DeltaFlcMovie)->Unit(benchmark::kMillisecond);

// The yardstick: the BYTE_RUN body of the same pictures, which every frame of
// the default mode costs.
void BM_ByteRunMovie(benchmark::State& state) {
    benchCodingPictures(state, [](std::size_t i, std::uint8_t* body, std::size_t capacity) {
        return reelpack::encodeByteRun(benchPictures()[i].data(), body, capacity, kMovieWidth,
                                       kMovieHeight);
    });
}
BENCHMARK(BM_ByteRunMovie)->Unit(benchmark::kMillisecond);

// "-delta"'s whole pictures: BYTE_RUN with repeat and literal packets, given
// all the room it may need (frame 0, and frames where the delta is larger).
void BM_LiteralByteRunMovie(benchmark::State& state) {
    reelpack::ByteRunEncoder encoder;
    std::vector<std::uint8_t> body(reelpack::byteRunBodyBound(kMovieWidth, kMovieHeight));
    benchCodingPictures(state, [&](std::size_t i, std::uint8_t*, std::size_t) {
        return encoder.encode(benchPictures()[i].data(), kMovieWidth, kMovieHeight, body.data(), body.size());
    });
}
BENCHMARK(BM_LiteralByteRunMovie)->Unit(benchmark::kMillisecond);

}  // namespace
