// The FLC writer: each frame coded by its encoder and written with its
// palette when that goes with it; the header finished after the ring frame.
#include "flc/flcwriter.h"

#include <string>

#include "base/errors.h"
#include "flc/frameencoder.h"

namespace reelpack {

namespace {

// The size fields and frame offsets of an FLC file are 32-bit: no file
// grows past this.
constexpr std::uint64_t kMaxFlcFileSize = UINT32_MAX;

const char* methodText(std::uint16_t chunkType) {
    switch (chunkType) {
        case kChunkByteRun: return ". RLE  ";
        case kChunkDeltaFlc: return ". Delta ";
        default: return ". Copy ";
    }
}

class FlcWriter final : public MovieWriter {
public:
    FlcWriter(const FlcMovie& movie, bool deltaFrames)
        : movie_(movie),
          deltaFrames_(deltaFrames),
          encoder_(deltaFrames ? makeDeltaFrameEncoder(movie.width, movie.height)
                               : makeWholeFrameEncoder(movie.width, movie.height)) {
        fillFlcHeader(movie_, fliHeader_, palHeader_);
    }

    void writeHeader(OutputStream& out) override { writeFlcHeader(out, fliHeader_); }

    // Codes the picture (or, when it is unchanged, repeats it), and writes
    // the frame.
    void writeFrame(OutputStream& out, const FrameToWrite& frame, Console* listing) override {
        const std::int32_t frameNumber = frame.frameNumber;
        const FrameBody body = frame.pictureUnchanged ? encoder_->repeat(frame.picture, frameNumber)
                                                      : encoder_->encode(frame.picture, frameNumber);
        if (listing != nullptr) listing->line() << frameNumber << methodText(body.chunkType) << body.length;
        const bool withPalette = frameNumber == 0 || frame.paletteNew;
        // "-delta" files, meant to play everywhere, keep every chunk even.
        const std::uint64_t pad = deltaFrames_ ? static_cast<std::uint64_t>(body.length) % 2 : 0;
        const std::uint64_t frameSize = static_cast<std::uint64_t>(body.length) + pad +
                                        (withPalette ? kFrameOverheadWithPalette : kFrameOverhead);
        if (out.position() + frameSize > kMaxFlcFileSize) {
            throw RunFailure("The FLC file would grow past 4 GiB at frame " + std::to_string(frameNumber) +
                             "; its 32-bit sizes hold no more");
        }
        if (deltaFrames_ && frameNumber == 1) fliHeader_.oframe2 = static_cast<std::uint32_t>(out.position());
        writeFlcFrame(out, body.bytes, body.length, body.chunkType, withPalette, palHeader_, *frame.palette,
                      deltaFrames_);
    }

    void finish(OutputStream& out, std::uint16_t frames, bool countWasKnown) override {
        if (!countWasKnown) {
            // The count goes into the header now that it is known; the size
            // field is the estimate it gives, as for every file.
            movie_.frames = frames;
            fillFlcHeader(movie_, fliHeader_, palHeader_);
            if (!deltaFrames_) {
                out.seekTo(0);
                writeFlcHeader(out, fliHeader_);
            }
        }
        if (deltaFrames_) finishDeltaHeader(out);
    }

private:
    // "-delta" files carry what the format's reference writer leaves in the
    // header once the file is complete: the real length, the offsets of
    // frames 0 and 1 (players loop back to frame 1 after the ring frame),
    // and the flags "finished" and "looped".
    void finishDeltaHeader(OutputStream& out) {
        fliHeader_.size = static_cast<std::uint32_t>(out.position());
        fliHeader_.oframe1 = Myflihdr::kSize;
        fliHeader_.flags = kFlcFinished | kFlcLooped;
        out.seekTo(0);
        writeFlcHeader(out, fliHeader_);
    }

    FlcMovie movie_;
    bool deltaFrames_;
    std::unique_ptr<FrameEncoder> encoder_;
    Myflihdr fliHeader_;
    Mypal palHeader_;
};

}  // namespace

std::unique_ptr<MovieWriter> makeFlcWriter(const FlcMovie& movie, bool deltaFrames) {
    return std::make_unique<FlcWriter>(movie, deltaFrames);
}

}  // namespace reelpack
