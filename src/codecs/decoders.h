// The decoder registry: the one list of the stream handlers the decoders
// read, which the header walk's codec test, the choice of a movie's decoder
// and the messages naming the forms read all take.
#pragma once

#include <memory>
#include <string>

#include "avi/avi.h"
#include "codecs/framedecoder.h"

namespace reelpack {

// Whether a decoder reads the stream handler (upper case, as the walk keeps
// it): the codec test the run hands the header walk.  Which bit depths and
// compressions go with a handler is the decoders' business.
bool decoderReads(const FourCC& handler);

// The forms read, for messages: "uncompressed (DIB, RGB, raw), ...".
extern const std::string kFormsRead;

// Checks the stream's format against the decoders and returns the one that
// reads it, or raises RunFailure with the reason.
std::unique_ptr<FrameDecoder> makeFrameDecoder(const MovieForm& form);

}  // namespace reelpack
