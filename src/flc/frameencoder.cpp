// The two frame encoders: the default mode's (whole pictures, COPY or
// BYTE_RUN) and "-delta"'s (the smaller of the changes and the whole).
#include "flc/frameencoder.h"

#include <algorithm>

#include "base/sidethread.h"
#include "flc/byterun.h"
#include "flc/byterunleast.h"
#include "io/filelayer.h"
#include "flc/flcfile.h"
#include "flc/flidelta.h"
#include "flc/repeatrun.h"

namespace reelpack {

namespace {

// Pillow reads every chunk of a frame only when at least 10 bytes of the
// frame are left at its start: a BYTE_RUN body shorter than 4 bytes (a
// picture of a pixel or two) is padded with zeros, counted in its size,
// which every reader passes over after the picture's last line.  Done where
// the width is no multiple of 4 only: other files stay as they were.
constexpr std::int32_t kShortestBody = 4;

FrameBody fitForPlayers(FrameBody body, std::int32_t width, ByteBuffer& output) {
    if (width % 4 == 0 || body.length < 0 || body.length >= kShortestBody) return body;
    std::fill(output.begin() + body.length, output.begin() + kShortestBody, std::uint8_t{0});
    body.length = kShortestBody;
    return body;
}

// The picture whole: frame 0 is COPY, every later frame BYTE_RUN unless that
// gives up (then COPY).  ffmpeg's decoder takes a COPY chunk only of rows
// padded to a multiple of 4 bytes, which FLC's COPY rows are not: where the
// width is no multiple of 4, a BYTE_RUN body coded whole (repeat and
// literal packets, which never gives up) takes COPY's place.
class WholeFrameEncoder final : public FrameEncoder {
public:
    WholeFrameEncoder(std::int32_t width, std::int32_t height)
        : width_(width),
          height_(height),
          pixelCount_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
          copyPlays_(width % 4 == 0),
          output_(copyPlays_ ? pixelCount_
                             : std::max({pixelCount_, byteRunBodyBound(width, height), std::size_t{kShortestBody}}),
                  0) {}

    FrameBody encode(const std::uint8_t* picture, std::int32_t frameNumber) override {
        last_ = encodeWhole(picture, frameNumber > 0);
        return last_;
    }

    // Every frame after frame 0 is coded from its picture alone, so the frame
    // before's body is this one's too; only the frame after frame 0 (COPY)
    // is coded.
    FrameBody repeat(const std::uint8_t* picture, std::int32_t frameNumber) override {
        if (frameNumber <= 1) return encode(picture, frameNumber);
        return last_;
    }

private:
    FrameBody encodeWhole(const std::uint8_t* picture, bool byteRunFirst) {
        if (byteRunFirst) {
            const std::int32_t length = encodeByteRun(picture, output_.data(), pixelCount_, width_, height_);
            if (length >= 0) return fitForPlayers({kChunkByteRun, length, output_.data()}, width_, output_);
        }
        if (!copyPlays_) {
            const std::int32_t length = wholeByteRun_.encode(picture, width_, height_, output_.data(), output_.size());
            return fitForPlayers({kChunkByteRun, length, output_.data()}, width_, output_);
        }
        encodeCopy(picture, pixelCount_, output_.data());
        return {kChunkCopy, static_cast<std::int32_t>(pixelCount_), output_.data()};
    }

    std::int32_t width_;
    std::int32_t height_;
    std::size_t pixelCount_;
    bool copyPlays_;  // the width is a multiple of 4
    ByteBuffer output_;
    ByteRunEncoder wholeByteRun_;  // in COPY's place, where COPY does not play
    FrameBody last_;
};

// Pictures from this size on are coded with a side thread's help: handing
// a job over costs a few microseconds, which smaller pictures would not win
// back.
constexpr std::int64_t kLeastCountedBeside = 16384;

// How long this thread watches for the side thread's job to end before it
// sleeps: it asks once its own share is done, when the other's is nearly.
constexpr std::chrono::microseconds kWatchForSide{300};

// "-delta", this project's portable form: no COPY chunk, which some players
// cannot show.  Whole pictures are BYTE_RUN with repeat and literal
// packets, at most 255 a line, which never gives up.
class DeltaFrameEncoder final : public FrameEncoder {
public:
    DeltaFrameEncoder(std::int32_t width, std::int32_t height)
        : width_(width),
          height_(height),
          // A whole picture may pass the picture's size by a byte or two a line.
          output_(std::max(byteRunBodyBound(width, height), std::size_t{kShortestBody}), 0),
          previous_(static_cast<std::size_t>(width) * height, 0),
          delta_(output_.size(), 0),
          side_(static_cast<std::int64_t>(width) * height >= kLeastCountedBeside
                    ? SideThread::startIfPossible(kWatchForSide)
                    : nullptr) {
        if (side_) leastLengths_.prepare(width, height);
    }

    // Either way previous_ takes the picture: copied whole, or line by line
    // by the delta encoder, which copies only the lines that changed.
    FrameBody encode(const std::uint8_t* picture, std::int32_t frameNumber) override {
        if (frameNumber == 0 || lastColumnChanged(picture)) {
            const FrameBody body = encodeWholePicture(picture);
            std::copy(picture, picture + previous_.size(), previous_.begin());
            leastLengths_.forget();
            return body;
        }
        return encodeChange(picture);
    }

    FrameBody repeat(const std::uint8_t*, std::int32_t) override {
        return {kChunkDeltaFlc, encodeUnchangedDeltaFlc(delta_.data(), delta_.size()), delta_.data()};
    }

private:
    FrameBody encodeWholePicture(const std::uint8_t* picture) {
        const std::int32_t length = byteRunEncoder_.encode(picture, width_, height_, output_.data(), output_.size());
        return fitForPlayers({kChunkByteRun, length, output_.data()}, width_, output_);
    }

    // After frame 0: the smaller of the line-delta body against the picture
    // before and the BYTE_RUN body; a tie goes to the delta.  previous_
    // becomes the picture on the way.
    FrameBody encodeChange(const std::uint8_t* picture) {
        // BYTE_RUN wins only when it is shorter: offered one byte less than
        // the delta, it gives up as soon as it cannot be, without coding the
        // whole picture, once the least length of its lines passes the
        // delta's.  With a side thread, the two threads share the delta's
        // lines, each counting the least length of those it coded; without
        // one, this one codes them all and the BYTE_RUN encoder counts the
        // least length itself.
        std::int64_t least = -1;
        const std::int32_t deltaLength = side_ ? encodeChangeBeside(picture, least)
                                               : deltaEncoder_.encodeAndKeep(previous_.data(), picture, width_,
                                                                             height_, delta_.data(), delta_.size());
        if (deltaLength < 0) {
            leastLengths_.forget();  // lines after the one that gave up were not counted
            return encodeWholePicture(picture);
        }
        // Every BYTE_RUN line takes 3 bytes at least, so a delta that small
        // wins without trying.
        const FrameBody delta{kChunkDeltaFlc, deltaLength, delta_.data()};
        if (deltaLength <= 3 * static_cast<std::int64_t>(height_)) return delta;
        const std::int32_t byteRunLength = byteRunEncoder_.encode(
            picture, width_, height_, output_.data(), static_cast<std::size_t>(deltaLength) - 1, least);
        if (byteRunLength < 0) return delta;
        return fitForPlayers({kChunkByteRun, byteRunLength, output_.data()}, width_, output_);
    }

    // The delta coded by both threads, each taking runs of lines as it is
    // free; each counts the BYTE_RUN least length of the lines it has just
    // coded (and so read), the two summed into `least`.
    std::int32_t encodeChangeBeside(const std::uint8_t* picture, std::int64_t& least) {
        deltaEncoder_.prepareShared(width_, height_);
        // Each thread sums into a number of its own.
        const auto countInto = [this, picture](std::int64_t& sum) -> DeltaFlcEncoder::LinesDone {
            return [this, picture, &sum](std::int32_t from, std::int32_t to) {
                sum += leastLengths_.linesLength(picture, from, to, deltaEncoder_.changedStretches());
            };
        };
        std::int64_t ownLeast = 0;
        std::int64_t sideLeast = 0;
        const DeltaFlcEncoder::LinesDone ownLinesDone = countInto(ownLeast);
        const DeltaFlcEncoder::LinesDone sideLinesDone = countInto(sideLeast);
        auto sideJob = [&] { deltaEncoder_.codeSideShare(previous_.data(), picture, width_, sideLinesDone); };
        side_->start(sideJob);
        try {
            const std::int32_t length = deltaEncoder_.encodeAndKeepShared(
                previous_.data(), picture, width_, height_, delta_.data(), delta_.size(), ownLinesDone,
                [&] { side_->wait(); });
            least = ownLeast + sideLeast;
            return length;
        } catch (...) {
            side_->end();
            throw;
        }
    }

    // A line-delta body reaches the last pixel of an odd width only through
    // its "last pixel" opcode, which ffmpeg's decoder writes into the
    // padding after the row instead: such a frame is coded whole.
    bool lastColumnChanged(const std::uint8_t* picture) const {
        if (width_ % 2 == 0) return false;
        const std::size_t width = static_cast<std::size_t>(width_);
        for (std::size_t at = width - 1; at < previous_.size(); at += width) {
            if (previous_[at] != picture[at]) return true;
        }
        return false;
    }

    std::int32_t width_;
    std::int32_t height_;
    ByteBuffer output_;    // BYTE_RUN and COPY bodies
    ByteBuffer previous_;  // the picture before
    ByteBuffer delta_;     // the line-delta body
    DeltaFlcEncoder deltaEncoder_;  // its working memory
    // The least BYTE_RUN length of each line of previous_, counted with the
    // side thread's help (each line counted again only where it changed).
    LeastLineLengths leastLengths_;
    ByteRunEncoder byteRunEncoder_;  // whole pictures, and its working memory
    // Codes its share of large pictures' deltas from the bottom up and
    // counts their BYTE_RUN least length.  Its job is short (a few tens of
    // microseconds a frame) and ends about when this thread's share does;
    // so it sleeps between frames rather than watch for the next one: no
    // core is kept busy.
    std::unique_ptr<SideThread> side_;  // last: it ends its job before the rest goes
};

}  // namespace

std::unique_ptr<FrameEncoder> makeWholeFrameEncoder(std::int32_t width, std::int32_t height) {
    return std::make_unique<WholeFrameEncoder>(width, height);
}

std::unique_ptr<FrameEncoder> makeDeltaFrameEncoder(std::int32_t width, std::int32_t height) {
    return std::make_unique<DeltaFrameEncoder>(width, height);
}

}  // namespace reelpack
