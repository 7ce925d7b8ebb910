// The run of one conversion: the header walk, the checks of the movie, the
// frame conversion loop inside the two guarded scopes, and the whole program
// from its command line on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "avi/avi.h"
#include "base/console.h"
#include "base/errors.h"
#include "flc/flcfile.h"
#include "io/filelayer.h"
#include "io/outputsafety.h"
#include "run/options.h"

namespace reelpack {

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
