// Speed of the movie-palette stages on a 640 x 480 frame: gathering the
// colours into the histogram, building the palette, converting to the
// nearest entries, and ordered dithering, beside the fixed 3-3-2 conversion
// (the default mode) as the yardstick.  Every case reports the bytes of the
// 24-bit frame it reads per second.
//
// Two kinds of content: a 2-D colour field that changes every pixel (the
// worst case for the runs of one colour), and a frame of ffmpeg's testsrc2
// look: flat bars and areas with a gradient band.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "colour/colourstage.h"
#include "colour/dither.h"
#include "colour/mixsearch.h"
#include "colour/moviepalette.h"
#include "colour/nearestentry.h"
#include "colour/palette.h"

namespace {

constexpr std::size_t kWidth = 640;
constexpr std::size_t kHeight = 480;
constexpr std::size_t kPixels = kWidth * kHeight;

enum class Content { Field, Bars };

std::vector<std::uint8_t> makeFrame(Content content) {
    std::vector<std::uint8_t> frame(kPixels * 3);
    for (std::size_t y = 0; y < kHeight; ++y) {
        for (std::size_t x = 0; x < kWidth; ++x) {
            std::uint8_t* pixel = frame.data() + (y * kWidth + x) * 3;
            if (content == Content::Field) {
                pixel[0] = static_cast<std::uint8_t>((x * 255 / kWidth + y) / 2);
                pixel[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
                pixel[2] = static_cast<std::uint8_t>(x * 255 / kWidth);
            } else {
                const std::size_t bar = x * 8 / kWidth;
                const bool band = y > kHeight / 2 && y < kHeight / 2 + 60;
                pixel[0] = band ? static_cast<std::uint8_t>(x * 255 / kWidth) : (bar & 1 ? 230 : 20);
                pixel[1] = band ? static_cast<std::uint8_t>(x * 255 / kWidth) : (bar & 2 ? 230 : 20);
                pixel[2] = band ? static_cast<std::uint8_t>(x * 255 / kWidth) : (bar & 4 ? 230 : 20);
            }
        }
    }
    return frame;
}

reelpack::Palette paletteOf(const std::vector<std::uint8_t>& frame) {
    reelpack::ColourHistogram histogram;
    histogram.add(frame.data(), kPixels);
    int used = 0;
    return reelpack::buildMoviePalette(histogram, used);
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPixels * 3));
}

void BM_Fixed332(benchmark::State& state, Content content) {
    const auto frame = makeFrame(content);
    std::vector<std::uint8_t> picture(kPixels);
    for (auto _ : state) {
        reelpack::convertDib24(frame.data(), frame.size(), picture.data(), picture.size(), kWidth, kHeight, 24);
        benchmark::DoNotOptimize(picture.data());
    }
    setBytes(state);
}

void BM_HistogramAdd(benchmark::State& state, Content content) {
    const auto frame = makeFrame(content);
    reelpack::ColourHistogram histogram;
    for (auto _ : state) {
        histogram.add(frame.data(), kPixels);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_BuildPalette(benchmark::State& state, Content content) {
    const auto frame = makeFrame(content);
    reelpack::ColourHistogram histogram;
    histogram.add(frame.data(), kPixels);
    for (auto _ : state) {
        int used = 0;
        benchmark::DoNotOptimize(reelpack::buildMoviePalette(histogram, used));
    }
}

void BM_ConvertNearest(benchmark::State& state, Content content) {
    const auto frame = makeFrame(content);
    reelpack::NearestEntry nearest(paletteOf(frame));
    std::vector<std::uint8_t> picture(kPixels);
    for (auto _ : state) {
        for (std::size_t y = 0; y < kHeight; ++y) {
            nearest.convertRow(frame.data() + y * kWidth * 3, picture.data() + y * kWidth, kWidth);
        }
        benchmark::DoNotOptimize(picture.data());
    }
    setBytes(state);
}

void BM_DitherNearest(benchmark::State& state, Content content) {
    const auto frame = makeFrame(content);
    reelpack::MixSearch nearest(paletteOf(frame));
    std::vector<std::uint8_t> picture(kPixels);
    for (auto _ : state) {
        for (std::size_t y = 0; y < kHeight; ++y) {
            reelpack::ditherRow(nearest, frame.data() + y * kWidth * 3, picture.data() + y * kWidth, kWidth, 0, y);
        }
        benchmark::DoNotOptimize(picture.data());
    }
    setBytes(state);
}

void BM_Dither332(benchmark::State& state, Content content) {
    const auto frame = makeFrame(content);
    std::vector<std::uint8_t> picture(kPixels);
    for (auto _ : state) {
        for (std::size_t y = 0; y < kHeight; ++y) {
            reelpack::ditherRow332(frame.data() + y * kWidth * 3, picture.data() + y * kWidth, kWidth, 0, y);
        }
        benchmark::DoNotOptimize(picture.data());
    }
    setBytes(state);
}

// The first pass of "-global" on a movie of bars frames in which a band of
// 60 rows changes every frame (its blue steps by one): the pieces outside
// it are only compared with the frame before, not counted again.
void BM_GatherFrames(benchmark::State& state) {
    auto frame = makeFrame(Content::Bars);
    reelpack::ColourHistogram histogram;
    const auto gatherer = reelpack::makeColourGatherer(histogram);
    const reelpack::RgbFrame rgb{frame.data(), frame.size(), kWidth, kHeight, 24, true};
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t y = kHeight / 2; y < kHeight / 2 + 60; ++y) {
            for (std::size_t x = 0; x < kWidth; ++x) ++frame[(y * kWidth + x) * 3];
        }
        state.ResumeTiming();
        gatherer->convertRgb(rgb, nullptr, 0);
    }
    gatherer->finish();
    benchmark::DoNotOptimize(histogram.pixelCount());
    setBytes(state);
}

BENCHMARK_CAPTURE(BM_Fixed332, field, Content::Field);
BENCHMARK_CAPTURE(BM_Fixed332, bars, Content::Bars);
BENCHMARK_CAPTURE(BM_HistogramAdd, field, Content::Field);
BENCHMARK_CAPTURE(BM_HistogramAdd, bars, Content::Bars);
BENCHMARK(BM_GatherFrames);
BENCHMARK_CAPTURE(BM_BuildPalette, field, Content::Field)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertNearest, field, Content::Field);
BENCHMARK_CAPTURE(BM_ConvertNearest, bars, Content::Bars);
BENCHMARK_CAPTURE(BM_DitherNearest, field, Content::Field);
BENCHMARK_CAPTURE(BM_DitherNearest, bars, Content::Bars);
BENCHMARK_CAPTURE(BM_Dither332, field, Content::Field);

}  // namespace
