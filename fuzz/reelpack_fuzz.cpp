// libFuzzer target: arbitrary bytes through the whole input path after the
// file is opened (RIFF header, header walk, refusals, frame loop with every
// decoder, colour stage and encoder), held in memory.
//
// The first byte picks the options (bit 0 "-debug", bit 1 "-best", bit 2
// "-delta", bit 5 "-global", bit 6 "-dither") and, in bits 3-4, where the
// output stops taking bytes (never
// before 64 MiB, or after 128, 1000 or 10000 bytes: a full disk); the rest
// is the AVI.  Pictures are capped at 2^20 pixels and the output at 64 MiB
// so that one execution stays short and small: the program writes to disk,
// where a header claiming 65535 frames of a large picture legitimately
// makes a file of gigabytes.  Besides the sanitizers' own findings, the
// target aborts when a run breaks the promises every run keeps:
//   - the run ends with a line, and its status is 0 (converted) or 1
//     (failed), never anything else;
//   - status 0 leaves a finished, structurally complete FLC file;
//   - status 1 leaves nothing finished and no bytes behind.
// An exception escaping runOnStreams is a finding too (libFuzzer reports it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "flccheck.h"
#include "colour/palettefile.h"
#include "run/reelpack.h"

namespace {

constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kOutputLimits[] = {std::uint64_t{64} << 20, 128, 1000, 10000};

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "reelpack_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    reelpack::Options options;
    options.debugMode = (data[0] & 1) != 0;
    options.bestColour = (data[0] & 2) != 0;
    options.deltaFrames = (data[0] & 4) != 0;
    options.globalPalette = (data[0] & 32) != 0;
    options.dither = (data[0] & 64) != 0;
    options.maxPixels = kFuzzMaxPixels;
    // The top bit holds the run to a palette: the 6-bit table its own bytes
    // make (when they are a palette file of any kind, read as the program
    // reads one), entries 0-15 reserved, 255 for transparent pixels and the
    // key colour.
    if ((data[0] & 128) != 0) {
        const reelpack::PaletteFile file = reelpack::readPaletteFile(std::span<const std::uint8_t>(data + 1, size - 1));
        if (file.problem.empty()) {
            if (file.given.none()) fail("a palette file read without a problem gives no entry");
            options.palette = file;
            options.paletteFile = "fuzzed";
        }
        for (std::size_t entry = 0; entry < 16; ++entry) options.reserved.set(entry);
        options.transparentIndex = 255;
        options.keyGiven = true;
        options.keyColour = 0x00FF00;
        options.bestColour = false;
        if (options.palette && !options.globalPalette && (options.palette->given & ~options.reserved).count() <= 1) {
            options.palette.reset();  // no entry left for the pixels: the command line refuses that
            options.paletteFile.clear();
        }
    }

    reelpack::MemoryInput input(std::span<const std::uint8_t>(data + 1, size - 1));
    reelpack::MemoryOutputTarget target;
    target.failAfter(kOutputLimits[(data[0] >> 3) & 3]);
    reelpack::Console console(nullptr, true);
    const int status = reelpack::runOnStreams(input, target, options, console);

    // The run says how it ended in its last line.
    const std::string& lines = console.kept();
    if (lines.size() < 2 || lines[lines.size() - 2] == '\n') fail("the run ended without a last line");

    if (status == reelpack::kStatusConverted) {
        if (!target.finished()) fail("status 0 but the output was not finished");
        const reelpack::testing::FlcReport report = reelpack::testing::checkFlcFile(target.bytes());
        if (!report.ok()) fail("status 0 but the FLC file is broken:", report.problem);
    } else if (status == reelpack::kStatusFailed) {
        if (target.finished()) fail("status 1 but the output was finished");
        if (!target.bytes().empty()) fail("status 1 but output bytes were left behind");
    } else {
        fail("status neither 0 nor 1:", std::to_string(status));
    }
    return 0;
}
