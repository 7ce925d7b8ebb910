// One conversion run entirely in memory: the movie's bytes in, the FLC
// file's bytes and the console listing out, through the same runOnStreams
// the program calls.
#pragma once

#include <cstdint>
#include <string>

#include "avibuilder.h"
#include "run/reelpack.h"

namespace reelpack::testing {

struct MemoryRun {
    int status = -1;
    bool finished = false;  // the output was put in place
    Bytes output;           // the FLC file (empty when it was dropped)
    std::string console;    // every console line
    std::string reasons;    // every line for standard error
    std::size_t partReads = 0;  // reads of frame parts (readAt)
};

// How the input shows itself to the run.
enum class InputSize {
    known,   // as a file: frames may be read in parts
    hidden   // as an input that cannot tell its size: every frame is read whole
};

// Converts movie with options; the output refuses bytes past outputLimit.
MemoryRun runInMemory(const Bytes& movie, const reelpack::Options& options,
                      std::uint64_t outputLimit = UINT64_MAX, InputSize inputSize = InputSize::known);

}  // namespace reelpack::testing
