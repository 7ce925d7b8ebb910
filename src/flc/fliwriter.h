// The FLI output form ("-fli"): frame 0 as its 6-bit palette and a
// BYTE_RUN picture (FLI_COPY where that would make the frame 64 KiB or
// more), every later frame one DELTA_FLI chunk (BYTE_RUN, then FLI_COPY,
// where the delta would reach 64 KiB), after a COLOR_64 chunk where the
// palette as stored changed.  Pictures are 320 x 200 (flifile.h).
#pragma once

#include <cstdint>
#include <memory>

#include "flc/moviewriter.h"

namespace reelpack {

// speed: the delay between frames in 1/70 s (1..65535).
std::unique_ptr<MovieWriter> makeFliWriter(std::uint16_t speed);

}  // namespace reelpack
