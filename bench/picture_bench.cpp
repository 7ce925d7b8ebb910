// Speed of the 24-bit conversion and of the BYTE_RUN encoder on a 640 x 480
// picture, beside a memcpy of the same bytes as the yardstick.  Every case
// reports the bytes it reads per second (rgbFrame for the conversion, the
// 8-bit picture for the encoder and its memcpy), so each ratio reads
// directly off the table.
//
// Two kinds of content: a test pattern of flat areas, bars and smooth
// gradients (long runs, the common case of a rendered or cartoon movie), and
// the same pattern under strong noise (camera grain: runs of one or two
// pixels, a body that grows past the limit and gives up).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "flc/flcfile.h"
#include "flc/repeatrun.h"
#include "colour/palette.h"

namespace {

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

enum class Content { Pattern, Noisy };

// One 24-bit frame as a "DIB " movie stores it: bottom row first, pixels
// blue, green, red, rows unpadded.
std::vector<std::uint8_t> makeFrame(Content content) {
    std::vector<std::uint8_t> frame(kPixels * 3);
    std::mt19937 random(640480);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            int red, green, blue;
            if (y < kHeight / 3) {
                // Eight flat colour bars.
                const int bar = x * 8 / kWidth;
                red = bar & 4 ? 230 : 20;
                green = bar & 2 ? 230 : 20;
                blue = bar & 1 ? 230 : 20;
            } else if (y < 2 * kHeight / 3) {
                // Horizontal and vertical ramps.
                red = x * 255 / (kWidth - 1);
                green = (y - kHeight / 3) * 255 / (kHeight / 3);
                blue = 255 - red;
            } else {
                // A flat background with a diagonal gradient square on it.
                const bool inside = x > 200 && x < 440 && y > 2 * kHeight / 3 + 20 && y < kHeight - 20;
                red = inside ? (x + y) % 256 : 40;
                green = inside ? (x - y + 512) % 256 : 90;
                blue = inside ? 128 : 160;
            }
            if (content == Content::Noisy) {
                auto grain = [&](int level) {
                    const int noisy = level + static_cast<int>(random() % 97) - 48;
                    return noisy < 0 ? 0 : noisy > 255 ? 255 : noisy;
                };
                red = grain(red);
                green = grain(green);
                blue = grain(blue);
            }
            std::uint8_t* pixel = frame.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
            pixel[0] = static_cast<std::uint8_t>(blue);
            pixel[1] = static_cast<std::uint8_t>(green);
            pixel[2] = static_cast<std::uint8_t>(red);
        }
    }
    return frame;
}

std::vector<std::uint8_t> makePicture(Content content) {
    const std::vector<std::uint8_t> frame = makeFrame(content);
    std::vector<std::uint8_t> picture(kPixels);
    reelpack::convertDib24(frame.data(), frame.size(), picture.data(), picture.size(), kWidth, kHeight, 24);
    return picture;
}

void memcpyBytes(benchmark::State& state, std::size_t byteCount) {
    std::vector<std::uint8_t> source(byteCount, 0x5A), target(byteCount);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), byteCount);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byteCount));
}

void BM_MemcpyRgbFrame(benchmark::State& state) { memcpyBytes(state, kPixels * 3); }

void BM_MemcpyPicture(benchmark::State& state) { memcpyBytes(state, kPixels); }

// Times the 3-3-2 conversion of one stored frame of bitDepth bits a pixel.
void timeConversion(benchmark::State& state, const std::vector<std::uint8_t>& frame, std::int32_t bitDepth) {
    std::vector<std::uint8_t> picture(kPixels);
    for (auto _ : state) {
        reelpack::convertDib24(frame.data(), frame.size(), picture.data(), picture.size(), kWidth, kHeight, bitDepth);
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_ConvertDib24(benchmark::State& state, Content content) { timeConversion(state, makeFrame(content), 24); }

// The same picture stored with four bytes a pixel (blue, green, red, unused).
void BM_ConvertDib32(benchmark::State& state, Content content) {
    const std::vector<std::uint8_t> frame24 = makeFrame(content);
    std::vector<std::uint8_t> frame(frame24.size() / 3 * 4);
    for (std::size_t i = 0; i < frame24.size() / 3; ++i) {
        for (int c = 0; c < 3; ++c) frame[4 * i + static_cast<std::size_t>(c)] = frame24[3 * i + static_cast<std::size_t>(c)];
    }
    timeConversion(state, frame, 32);
}

void BM_EncodeByteRun(benchmark::State& state, Content content) {
    const std::vector<std::uint8_t> picture = makePicture(content);
    std::vector<std::uint8_t> body(kPixels);
    std::int32_t bodyLength = 0;
    for (auto _ : state) {
        bodyLength = reelpack::encodeByteRun(picture.data(), body.data(), body.size(), kWidth, kHeight);
        benchmark::DoNotOptimize(bodyLength);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
    // -1 when the encoder gave up (the frame loop then writes COPY).
    state.counters["body"] = bodyLength;
}

BENCHMARK(BM_MemcpyRgbFrame);
BENCHMARK_CAPTURE(BM_ConvertDib24, pattern, Content::Pattern);
BENCHMARK_CAPTURE(BM_ConvertDib24, noisy, Content::Noisy);
BENCHMARK_CAPTURE(BM_ConvertDib32, pattern, Content::Pattern);
BENCHMARK(BM_MemcpyPicture);
BENCHMARK_CAPTURE(BM_EncodeByteRun, pattern, Content::Pattern);
BENCHMARK_CAPTURE(BM_EncodeByteRun, noisy, Content::Noisy);

}  // namespace

