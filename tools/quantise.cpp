// quantise: the colour stages on raw frames, to judge their pictures.
//
//   quantise WIDTH HEIGHT IN.bgr24 OUT.rgb24 [--mode global|332|best] [--dither]
//            [--strength N]
//
// IN holds frames as `ffmpeg -f rawvideo -pix_fmt bgr24` writes them
// (WIDTH * HEIGHT * 3 bytes each, top row first, pixels blue, green, red).
// Every frame is reduced to 256 colours, as reelpack would show it, and
// written to OUT as red, green, blue bytes (`-pix_fmt rgb24`), ready for
// ffmpeg's psnr filter.
//
// --mode global (the default) reads IN twice: once to gather the colours of
// all frames into one palette, once to convert.  332 uses the fixed 3-3-2
// palette, best a palette per frame.  --dither dithers (ordered) onto the
// palette, with offsets of N sixteenths of the palette's spacing
// (--strength, for the palettes other than 3-3-2).  The entries used and the
// time of each stage go to standard error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "colour/bestcolour.h"
#include "colour/dither.h"
#include "colour/mixsearch.h"
#include "colour/moviepalette.h"
#include "colour/palette.h"

namespace {

using namespace reelpack;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: quantise WIDTH HEIGHT IN.bgr24 OUT.rgb24 [--mode global|332|best] [--dither] [--strength N]\n";

enum class Mode { Global, Fixed332, Best };

struct Options {
    std::size_t width = 0, height = 0;
    std::string input, output;
    Mode mode = Mode::Global;
    bool dither = false;
    int strength = kDitherStrength;
};

[[noreturn]] void usage() {
    std::fputs(kUsage, stderr);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "quantise: %s\n", message.c_str());
    std::exit(1);
}

std::size_t parseCount(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 65535) usage();
    return value;
}

Options parseOptions(int argc, char** argv) {
    if (argc < 5) usage();
    Options options;
    options.width = parseCount(argv[1]);
    options.height = parseCount(argv[2]);
    options.input = argv[3];
    options.output = argv[4];
    for (int i = 5; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--dither") {
            options.dither = true;
        } else if (arg == "--mode" && i + 1 < argc) {
            const std::string_view mode = argv[++i];
            if (mode == "global") options.mode = Mode::Global;
            else if (mode == "332") options.mode = Mode::Fixed332;
            else if (mode == "best") options.mode = Mode::Best;
            else usage();
        } else if (arg == "--strength" && i + 1 < argc) {
            options.strength = static_cast<int>(parseCount(argv[++i]));
        } else {
            usage();
        }
    }
    return options;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the input frame by frame.
class FrameReader {
public:
    FrameReader(const std::string& path, std::size_t frameBytes) : frame_(frameBytes) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) fail("cannot open " + path);
    }
    ~FrameReader() { std::fclose(file_); }
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    bool next() { return std::fread(frame_.data(), 1, frame_.size(), file_) == frame_.size(); }
    const std::uint8_t* data() const { return frame_.data(); }
    std::size_t size() const { return frame_.size(); }

private:
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> frame_;
};

Palette gatherMoviePalette(const Options& options, int& entriesUsed) {
    const auto start = Clock::now();
    ColourHistogram histogram;
    FrameReader reader(options.input, options.width * options.height * 3);
    while (reader.next()) histogram.add(reader.data(), options.width * options.height);
    const double gathered = secondsSince(start);
    const Palette palette = buildMoviePalette(histogram, entriesUsed);
    std::fprintf(stderr, "histogram %.3f s, palette %.3f s, %d entries\n", gathered,
                 secondsSince(start) - gathered, entriesUsed);
    return palette;
}

void writeFrame(std::FILE* out, const Palette& palette, const std::vector<std::uint8_t>& indexes,
                std::vector<std::uint8_t>& rgb) {
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const Myrgb& entry = palette[indexes[i]];
        rgb[3 * i] = entry.red;
        rgb[3 * i + 1] = entry.green;
        rgb[3 * i + 2] = entry.blue;
    }
    if (std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size()) fail("cannot write");
}

int run(const Options& options) {
    const std::size_t width = options.width, height = options.height;
    int entriesUsed = 0;
    Palette palette{};
    if (options.mode == Mode::Global) palette = gatherMoviePalette(options, entriesUsed);
    if (options.mode == Mode::Fixed332) makePalette332(palette);

    const auto start = Clock::now();
    MixSearch nearest(palette);
    BestColour best;
    FrameReader reader(options.input, width * height * 3);
    std::FILE* out = std::fopen(options.output.c_str(), "wb");
    if (out == nullptr) fail("cannot create " + options.output);
    std::vector<std::uint8_t> indexes(width * height), rgb(width * height * 3);
    std::size_t frames = 0;
    while (reader.next()) {
        const std::uint8_t* frame = reader.data();
        if (options.mode == Mode::Best) {
            buildBestPalette(best, frame, reader.size(), static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height), 24);
            palette = best.palette;
            if (options.dither) nearest.setPalette(palette);
        }
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = frame + y * width * 3;
            std::uint8_t* target = indexes.data() + y * width;
            if (options.dither) {
                if (options.mode == Mode::Fixed332) ditherRow332(row, target, width, 0, y);
                else ditherRow(nearest, row, target, width, 0, y, options.strength);
            } else if (options.mode == Mode::Global) {
                nearest.convertRow(row, target, width);
            }
        }
        if (!options.dither && options.mode == Mode::Fixed332) {
            convertDib24(frame, reader.size(), indexes.data(), indexes.size(), static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height), 24, true);
        }
        if (!options.dither && options.mode == Mode::Best) {
            convertDib24Nearest(best, frame, reader.size(), indexes.data(), indexes.size(),
                                static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 24, true);
        }
        writeFrame(out, palette, indexes, rgb);
        ++frames;
    }
    if (std::fclose(out) != 0) fail("cannot write " + options.output);
    std::fprintf(stderr, "converted %zu frames in %.3f s (writing included)\n", frames, secondsSince(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(parseOptions(argc, argv)); }
