// The frames of the movie list, handed to the frame loop one at a time, with
// the palette changes before each frame applied.
//
// A decoder whose costly work depends on a frame's bytes alone (Motion
// JPEG: the JPEG decoding) does that work for every other frame ahead, on a
// second thread, while the frame loop decodes, converts, codes and writes
// the frame before it: the two threads decode two frames at once.  The
// feed then reads such a frame as the one before it is handed over.  What
// reading ahead raises (a cut movie list, a frame too large, a read error)
// is kept and raised when that frame is asked for, so the listing and the
// run's end are those of a feed that reads each frame when it is asked
// for.  Every other decoder is fed one frame at a time, as asked.
//
// Uncompressed frames hand the colour stage their rows as they are stored.
// A stage that knows which rows of the next frame it will look at (the
// second pass of "-global" looks only where the frame changed) has only
// those read: the others keep bytes of an earlier frame, never looked at.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "avi/movielist.h"
#include "base/sidethread.h"
#include "codecs/framedecoder.h"
#include "colour/colourstage.h"
#include "io/filelayer.h"
#include "io/placedbytes.h"

namespace reelpack {

class FrameFeed {
public:
    // lastFrame: the number of the last frame the loop may ask for (no
    // frame past it is read ahead).
    FrameFeed(MovieListReader& reader, FrameDecoder& decoder, ColourStage& colour, std::int32_t lastFrame);
    ~FrameFeed();
    FrameFeed(const FrameFeed&) = delete;
    FrameFeed& operator=(const FrameFeed&) = delete;

    // Frame frameNumber (the frames are asked for in order from 0): false
    // when the movie list holds no more frames.  dropped: a chunk of size 0,
    // which holds no bytes.  The frame's bytes are frame() until the next
    // call.
    bool next(std::int32_t frameNumber, bool& dropped);
    const PlacedBytes& frame() const { return frames_[current_]; }

private:
    struct Fetched {
        bool found = false;
        bool dropped = false;
        std::exception_ptr failure;
    };

    // The side thread's job: the decoder's costly part of the frame read ahead.
    struct AheadJob {
        FrameDecoder* decoder = nullptr;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        void operator()() const { decoder->decodeAhead(data, size); }
    };

    Fetched fetch(std::int32_t frameNumber, PlacedBytes& into);
    bool readFrame(std::int32_t frameNumber, bool& dropped, PlacedBytes& into);
    bool findNeededParts(std::uint32_t wanted);
    void applyPaletteChange(std::uint32_t size);
    void stopDecodingAhead();

    MovieListReader& reader_;
    FrameDecoder& decoder_;
    ColourStage& colour_;
    std::int32_t lastFrame_;
    std::unique_ptr<SideThread> side_;  // only for a decoder that decodes ahead
    PlacedBytes frames_[2];
    std::vector<MovieListReader::FramePart> parts_;  // of the frame read in parts
    int current_ = 0;
    bool aheadRead_ = false;
    Fetched ahead_;
    bool decodingAhead_ = false;
    AheadJob aheadJob_;
};

}  // namespace reelpack
