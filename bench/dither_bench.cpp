// Speed of ordered dithering onto a palette of the picture's own colours,
// beside the plain nearest-entry conversion of the same picture, on a
// 640 x 480 frame.  Every case reports the 24-bit bytes it reads per second.
//
// Two kinds of content: soft colour noise (blurred grain, where colours
// change at nearly every pixel but neighbours stay close, so nearly every
// pixel is dithered) and smooth gradients (the same, more slowly).  Each is
// converted with the palette kept (a movie-wide palette: the caches warm
// from the frames before) and with the palette set anew before every frame
// (best-colour mode: every cache starts empty).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "colour/bestcolour.h"
#include "colour/dither.h"
#include "colour/mixsearch.h"

namespace {

constexpr std::size_t kWidth = 640;
constexpr std::size_t kHeight = 480;

enum class Content { SoftNoise, Gradients };

// Rows of blue, green, red, top row first.
std::vector<std::uint8_t> makeFrame(Content content) {
    std::vector<std::uint8_t> frame(kWidth * kHeight * 3);
    std::mt19937 random(16);
    if (content == Content::Gradients) {
        for (std::size_t y = 0; y < kHeight; ++y) {
            for (std::size_t x = 0; x < kWidth; ++x) {
                std::uint8_t* pixel = frame.data() + 3 * (y * kWidth + x);
                pixel[0] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
                pixel[1] = static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
                pixel[2] = static_cast<std::uint8_t>((x + y) * 255 / (kWidth + kHeight - 2));
            }
        }
        return frame;
    }
    // Grain, then a box blur of 7 x 7 run twice: soft blotches of colour.
    std::vector<int> plane(kWidth * kHeight * 3);
    for (int& value : plane) value = static_cast<int>(random() % 256);
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<int> blurred(plane.size());
        const bool across = pass % 2 == 0;
        for (std::size_t y = 0; y < kHeight; ++y) {
            for (std::size_t x = 0; x < kWidth; ++x) {
                for (std::size_t c = 0; c < 3; ++c) {
                    int sum = 0, count = 0;
                    for (int d = -3; d <= 3; ++d) {
                        const auto at = static_cast<std::ptrdiff_t>(across ? x : y) + d;
                        if (at < 0 || at >= static_cast<std::ptrdiff_t>(across ? kWidth : kHeight)) continue;
                        const std::size_t px = across ? static_cast<std::size_t>(at) : x;
                        const std::size_t py = across ? y : static_cast<std::size_t>(at);
                        sum += plane[3 * (py * kWidth + px) + c];
                        ++count;
                    }
                    blurred[3 * (y * kWidth + x) + c] = sum / count;
                }
            }
        }
        plane.swap(blurred);
    }
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(plane[i]);
    return frame;
}

reelpack::Palette paletteOf(const std::vector<std::uint8_t>& frame) {
    reelpack::BestColour best;
    reelpack::buildBestPalette(best, frame.data(), frame.size(), static_cast<std::int32_t>(kWidth),
                               static_cast<std::int32_t>(kHeight), 24);
    return best.palette;
}

void convert(benchmark::State& state, Content content, bool dither, bool freshPalette) {
    const std::vector<std::uint8_t> frame = makeFrame(content);
    const reelpack::Palette palette = paletteOf(frame);
    reelpack::MixSearch nearest(palette);
    std::vector<std::uint8_t> picture(kWidth * kHeight);
    for (auto _ : state) {
        if (freshPalette) nearest.setPalette(palette);
        for (std::size_t y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = frame.data() + 3 * kWidth * y;
            std::uint8_t* indexes = picture.data() + kWidth * y;
            if (dither) reelpack::ditherRow(nearest, row, indexes, kWidth, 0, y);
            else nearest.convertRow(row, indexes, kWidth);
        }
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

void BM_NearestSoftNoise(benchmark::State& state) { convert(state, Content::SoftNoise, false, false); }
void BM_DitherSoftNoise(benchmark::State& state) { convert(state, Content::SoftNoise, true, false); }
void BM_DitherSoftNoiseFreshPalette(benchmark::State& state) { convert(state, Content::SoftNoise, true, true); }
void BM_NearestGradients(benchmark::State& state) { convert(state, Content::Gradients, false, false); }
void BM_DitherGradients(benchmark::State& state) { convert(state, Content::Gradients, true, false); }
void BM_DitherGradientsFreshPalette(benchmark::State& state) { convert(state, Content::Gradients, true, true); }

BENCHMARK(BM_NearestSoftNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherSoftNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherSoftNoiseFreshPalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestGradients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherGradients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherGradientsFreshPalette)->Unit(benchmark::kMillisecond);

}  // namespace
