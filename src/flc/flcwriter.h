// The FLC output form: frames coded by the default mode's encoder or by
// "-delta"'s, written as flcfile.h lays them out.
#pragma once

#include <memory>

#include "flc/flcfile.h"
#include "flc/moviewriter.h"

namespace reelpack {

// An FLC file of the movie's size, frame count and speed; deltaFrames
// chooses "-delta"'s encoder and its finished header.
std::unique_ptr<MovieWriter> makeFlcWriter(const FlcMovie& movie, bool deltaFrames);

}  // namespace reelpack
