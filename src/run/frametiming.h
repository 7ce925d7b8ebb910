// Which movie frame each output frame shows.
//
// An FLC file counts the delay between frames in whole milliseconds, an FLI
// file in 1/70 s, in which 25 or 30 frames a second cannot be said.  The
// delay is then the whole number of ticks nearest to one frame's time (at
// least 1), and frames are repeated or dropped so that the output lasts as
// long as the movie within one frame: output frame k shows the movie frame
// on screen at time k x delay, frame floor(k x delay x rate / (ticks x
// scale)) of a movie of rate / scale frames a second.  "-fps RATE" asks for
// another rate, its delay rounded the same way.
//
// Without either (an FLC file at the movie's own rate), every movie frame is
// shown once, and the delay is the movie's frame time in milliseconds cut
// to a whole number, as it always was.  A movie whose time base is 0 says
// no frame time: its frames are shown once each, at the delay asked for or
// the shortest.
#pragma once

#include <cstdint>
#include <string>

namespace reelpack {

// A frame rate as the command line gives it: a whole or decimal number,
// held exactly as numerator / denominator.
struct FrameRate {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
    bool given() const { return numerator != 0; }
};

// Reads "25", "29.97", "12.5" (at most 9 digits before the point and 6
// after it, above 0).  False for anything else.
bool readFrameRate(const std::string& text, FrameRate& rate);

class FrameTiming {
public:
    // Every movie frame once, at the given delay.
    static FrameTiming everyFrame(std::uint32_t delay);
    // The delay in 1/ticksPerSecond s nearest to one frame of `wanted`
    // (when given) or of the movie (rate / scale frames a second), at least
    // 1; movie frames repeated or dropped to keep the movie's time.
    static FrameTiming retimed(std::int64_t scale, std::int64_t rate, std::uint32_t ticksPerSecond,
                               const FrameRate& wanted);

    std::uint64_t delay() const { return delay_; }
    bool showsEveryFrame() const { return everyFrame_; }
    // The movie frame that output frame k shows.
    std::int64_t movieFrameOf(std::int64_t k) const;
    // How many output frames a movie of movieFrames frames takes: those
    // whose movie frame is one of its own.
    std::int64_t outputFrames(std::int64_t movieFrames) const;
    // The listing's line: the rate chosen and what it repeated or dropped.
    std::string summary(std::int64_t movieFrames) const;

private:
    std::uint64_t delay_ = 0;
    std::uint64_t ticks_ = 1000;
    std::uint64_t scale_ = 1, rate_ = 1;  // the movie's rate / scale frames a second
    bool everyFrame_ = true;
};

}  // namespace reelpack
