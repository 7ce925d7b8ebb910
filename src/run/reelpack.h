// The run of one conversion: the command line, the two guarded scopes, the
// header walk and the frame conversion loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "avi/avi.h"
#include "base/console.h"
#include "io/filelayer.h"
#include "flc/flcfile.h"
#include "io/outputsafety.h"
#include "run/progress.h"
#include "base/errors.h"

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
    std::uint64_t maxPixels = kDefaultMaxPixels;
    std::FILE* progress = nullptr;  // a terminal to show progress on, or nullptr
    std::chrono::milliseconds progressDelay = Progress::kQuietStart;  // how long a run goes before it shows
    // The movie as the command line named it ("-": standard input), for the
    // reasons on standard error; "" names it "the movie".
    std::string movieName;
};

// What the FLC header says of the movie the AVI headers describe: the
// picture's size (the magnitude of a negative height), the low 16 bits of
// the frame count and the delay between frames.
FlcMovie flcMovieOf(const Myavihdr& aviHeader, const Mystrhdr& streamHeader, const Mybmihdr& bitmapHeader);

// Converts the frames of the movie whose headers the walk kept, from the
// first chunk inside the movie list; creates the output through target.
void convertFrames(InputStream& in, const AviHeaders& headers, OutputTarget& target,
                   Options options, Console& console);

// From the RIFF header on: skips it, walks the headers and, when they allow,
// converts inside the inner guarded scope.  Returns the exit status.
int runOnStreams(InputStream& in, OutputTarget& target, const Options& options, Console& console);

// The whole program: banner, arguments, input and output files.
int runReelpack(const std::vector<std::string>& arguments, Console& console);

}  // namespace reelpack
