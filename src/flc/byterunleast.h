// The least length of a BYTE_RUN body: a bound, far quicker to count than
// the body is to code, that tells "-delta" when coding a picture whole
// cannot beat its change.
//
// No coding of a line takes fewer bytes than its count byte and, for each
// run of equal pixels, 2 bytes, or 1 for a run of one pixel: a repeat takes
// 2; in a literal each pixel takes 1; a run split over several packets
// takes at least 1 in each.  So a line's least length is 3 (its count byte
// and its first run) plus, over its pixels, 2 for each that starts a run
// (but the first) less 1 for each that is a run of its own.  Each pixel's
// part depends on it and its two neighbours only, so a stretch of a line
// can be counted apart, and counted again only when a pixel in it or next
// to it changed.
#pragma once

#include <cstdint>
#include <vector>

namespace reelpack {

// No BYTE_RUN body of the picture is shorter than this: per line its count
// byte and, for each run of equal pixels, 2 bytes (1 for a run of one
// pixel).
std::int64_t leastByteRunLength(const std::uint8_t* picture, std::int32_t width, std::int32_t height);

// The least length of a line of `width` pixels (width >= 1).
std::int64_t leastLineLength(const std::uint8_t* line, std::int32_t width);

// The least lengths of the lines of a movie's pictures, kept from one
// picture to the next, so that only the stretches of a line that changed
// are counted again.  A stretch is 128 pixels: stretch k holds pixels
// [128k, 128k + 128) of a line.
class LeastLineLengths {
public:
    static constexpr std::int32_t kStretchPixels = 128;

    // Sized for pictures of width x height, every line unknown.
    void prepare(std::int32_t width, std::int32_t height);
    // Every line unknown: each is counted whole the next time.
    void forget();

    // The sum of the least lengths of lines [from, to) of picture (whose
    // lines are `width` pixels, as prepared).  changed[y] says which of line
    // y's stretches may differ from the line last counted: bit k for
    // stretch k, set when a pixel of [128k - 2, 128k + 130) changed; 0 when
    // the line is as it was; every bit set when any may differ.  Lines
    // unknown, and lines of more than 64 stretches that changed at all, are
    // counted whole.  Two threads may count lines apart at once.
    std::int64_t linesLength(const std::uint8_t* picture, std::int32_t from, std::int32_t to,
                             const std::uint64_t* changed);

private:
    std::int64_t countLine(const std::uint8_t* line, std::int32_t y, std::uint64_t changed);

    std::int32_t width_ = 0;
    std::int32_t stretches_ = 0;  // per line
    // Per line, whether it was counted, its least length, and each
    // stretch's part of it.
    std::vector<std::uint8_t> known_;
    std::vector<std::int64_t> lineLengths_;
    std::vector<std::int32_t> stretchParts_;
};

}  // namespace reelpack
