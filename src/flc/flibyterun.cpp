// FLI's BYTE_RUN: each line cut into repeats of 3 or more and literals.
#include "flc/flibyterun.h"

#include <algorithm>

namespace reelpack {

namespace {

constexpr std::size_t kLongestPacket = 127;
constexpr std::size_t kShortestRepeat = 3;
constexpr std::size_t kMostPackets = 255;

// How many pixels from x on hold the value at x, at most `limit`.
std::size_t runLength(const std::uint8_t* line, std::size_t x, std::size_t limit) {
    std::size_t length = 1;
    while (length < limit && line[x + length] == line[x]) ++length;
    return length;
}

// Codes one line at out (room bytes); returns the bytes written, or 0 when
// they do not fit or the packets are too many.
std::size_t codeLine(const std::uint8_t* line, std::size_t width, std::uint8_t* out, std::size_t room) {
    if (room == 0) return 0;
    std::size_t used = 1, packets = 0, x = 0;
    while (x < width) {
        const std::size_t repeat = runLength(line, x, std::min(kLongestPacket, width - x));
        std::size_t length = repeat;
        const bool isRepeat = repeat >= kShortestRepeat || repeat == width - x;
        if (!isRepeat) {
            // A literal, up to the next run worth a repeat of its own.
            length = repeat;
            while (x + length < width && length < kLongestPacket &&
                   runLength(line, x + length, std::min(kLongestPacket, width - x - length)) < kShortestRepeat) {
                ++length;
            }
            length = std::min(length, kLongestPacket);
        }
        const std::size_t bytes = isRepeat ? 2 : 1 + length;
        if (room - used < bytes || ++packets > kMostPackets) return 0;
        out[used] = static_cast<std::uint8_t>(isRepeat ? static_cast<int>(length) : -static_cast<int>(length));
        if (isRepeat) out[used + 1] = line[x];
        else std::copy(line + x, line + x + length, out + used + 1);
        used += bytes;
        x += length;
    }
    out[0] = static_cast<std::uint8_t>(packets);
    return used;
}

}  // namespace

std::int32_t encodeFliByteRun(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                              std::uint8_t* output, std::size_t outputLength) {
    if (width <= 0 || height < 0) return -1;
    const std::size_t rowLength = static_cast<std::size_t>(width);
    std::size_t used = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::size_t line = codeLine(picture + y * rowLength, rowLength, output + used, outputLength - used);
        if (line == 0) return -1;
        used += line;
        if (used > static_cast<std::size_t>(INT32_MAX)) return -1;
    }
    return static_cast<std::int32_t>(used);
}

}  // namespace reelpack
