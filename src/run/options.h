// What a run is asked to do: the options of the command line and the limits
// a run keeps to, and the exit statuses it ends with.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "run/frametiming.h"
#include "colour/nearestentry.h"
#include "colour/palettefile.h"
#include "run/progress.h"

namespace reelpack {

// Exit statuses: 0 when the FLC file was written, 2 for the usage text, 1 for
// every other end.
inline constexpr int kStatusConverted = 0;
inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusUsage = 2;

// The largest picture converted: the run holds about eight bytes per pixel
// (two 24-bit frames and two 8-bit pictures), so this caps memory near 512 MiB.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 26;

struct Options {
    bool debugMode = false;     // "-debug": list every frame's method and body size
    bool bestColour = false;    // "-best": a palette of every frame's own colours
    bool deltaFrames = false;   // "-delta": later frames coded as changes
    bool globalPalette = false; // "-global": one palette made for the whole movie
    bool dither = false;        // "-dither": ordered dithering onto the palette
    bool fliOutput = false;     // "-fli": an FLI file (320 x 200, 6-bit palettes, line deltas)
    FrameRate frameRate;        // "-fps RATE": the output's rate, frames repeated or dropped to keep time
    // The palette an engine demands.  "-palette FILE": the file's palette,
    // read (by the run, before anything else) into palette; "-reserve
    // LIST": entries no pixel takes; "-transparent INDEX": the entry of
    // transparent pixels; "-key RRGGBB": the colour that is transparent.
    std::string paletteFile;
    std::optional<PaletteFile> palette;
    EntryMask reserved;
    int transparentIndex = -1;
    bool keyGiven = false;
    std::uint32_t keyColour = 0;  // 0xRRGGBB
    std::uint64_t maxPixels = kDefaultMaxPixels;
    std::FILE* progress = nullptr;  // a terminal to show progress on, or nullptr
    std::chrono::milliseconds progressDelay = Progress::kQuietStart;  // how long a run goes before it shows
    // The movie as the command line named it ("-": standard input), for the
    // reasons on standard error; "" names it "the movie".
    std::string movieName;
};

}  // namespace reelpack
