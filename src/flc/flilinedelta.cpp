// The FLI line delta: each changed line cut into skips and packets.
#include "flc/flilinedelta.h"

#include <algorithm>

#include "flc/bodywriter.h"

namespace reelpack {

namespace {

// A skip costs a packet head (2 bytes); fewer unchanged pixels than this
// between two changes are cheaper coded than skipped.
constexpr std::size_t kGapWorthSkipping = 3;
// A repeat of fewer equal pixels than this costs more than it saves.
constexpr std::size_t kShortestRepeat = 3;
constexpr std::size_t kMostSkip = 255;
constexpr std::size_t kMostPackets = 255;

// The first changed column at or after x, or width when none is.
std::size_t nextChange(const std::uint8_t* before, const std::uint8_t* after, std::size_t x, std::size_t width) {
    while (x < width && before[x] == after[x]) ++x;
    return x;
}

// The end of the stretch that starts with the change at first: it takes in
// every later change that follows the one before by a gap too short to skip.
std::size_t stretchEnd(const std::uint8_t* before, const std::uint8_t* after, std::size_t first, std::size_t width) {
    std::size_t end = first + 1;
    for (;;) {
        const std::size_t next = nextChange(before, after, end, width);
        if (next == width || next - end >= kGapWorthSkipping) return end;
        end = next + 1;
    }
}

// How many pixels from x on hold the value at x (at most limit).
std::size_t repeatLength(const std::uint8_t* row, std::size_t x, std::size_t limit) {
    std::size_t length = 1;
    while (length < limit && row[x + length] == row[x]) ++length;
    return length;
}

// Codes pixels start .. end - 1 of the row as packets, the first after a skip
// of `skip` columns and the others after none.  Returns the packets written.
std::size_t codeStretch(BodyWriter& body, const std::uint8_t* row, std::size_t start, std::size_t end,
                        std::size_t skip) {
    std::size_t packets = 0;
    std::size_t x = start;
    const auto head = [&](int size) {
        body.putByte(static_cast<std::uint8_t>(packets == 0 ? skip : 0));
        body.putByte(static_cast<std::uint8_t>(static_cast<std::int8_t>(size)));
        ++packets;
    };
    const auto longest = static_cast<std::size_t>(kLineDeltaLongestRun);
    while (x < end) {
        const std::size_t repeat = repeatLength(row, x, std::min(longest, end - x));
        if (repeat >= kShortestRepeat || repeat == end - x) {
            head(-static_cast<int>(repeat));
            body.putByte(row[x]);
            x += repeat;
            continue;
        }
        // A literal, up to the next repeat worth its packet.
        std::size_t literalEnd = x + repeat;
        while (literalEnd < end && literalEnd - x < longest &&
               repeatLength(row, literalEnd, std::min(longest, end - literalEnd)) < kShortestRepeat) {
            ++literalEnd;
        }
        literalEnd = std::min(literalEnd, x + longest);
        head(static_cast<int>(literalEnd - x));
        body.putBytes(row + x, literalEnd - x);
        x = literalEnd;
    }
    return packets;
}

// Codes one line's packets, its count byte first.  The packets are cut as
// the changes ask; a line that would need more than 255 of them is coded
// again as literals from its first change to its last, which few packets hold.
void codeLine(BodyWriter& body, const std::uint8_t* before, const std::uint8_t* after, std::size_t width) {
    const std::size_t countAt = body.length();
    body.putByte(0);
    std::size_t packets = 0;
    std::size_t x = 0;
    std::size_t lastChange = 0;
    for (;;) {
        const std::size_t change = nextChange(before, after, x, width);
        if (change == width) break;
        const std::size_t start = change - x > kMostSkip ? x + kMostSkip : change;
        const std::size_t end = stretchEnd(before, after, change, width);
        packets += codeStretch(body, after, start, end, start - x);
        lastChange = end;
        x = end;
    }
    if (packets > kMostPackets && !body.overflowed()) {
        body.rewind(countAt + 1);
        packets = 0;
        std::size_t at = 0;
        const std::size_t first = nextChange(before, after, 0, width);
        while (at < lastChange) {
            const std::size_t skip = at == 0 ? std::min(first, kMostSkip) : 0;
            const std::size_t count = std::min<std::size_t>(kLineDeltaLongestRun, lastChange - at - skip);
            body.putByte(static_cast<std::uint8_t>(skip));
            body.putByte(static_cast<std::uint8_t>(count));
            body.putBytes(after + at + skip, count);
            at += skip + count;
            ++packets;
        }
    }
    body.patchByte(countAt, static_cast<std::uint8_t>(std::min(packets, kMostPackets)));
}

}  // namespace

std::int32_t encodeLineDelta(const std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                             std::int32_t height, std::uint8_t* output, std::size_t outputLength) {
    if (width < 0 || height < 0 || height > 65535) return -1;
    const std::size_t rowLength = static_cast<std::size_t>(width);
    const std::size_t rows = static_cast<std::size_t>(height);
    std::size_t firstLine = rows, lastLine = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t at = y * rowLength;
        if (!std::equal(previous + at, previous + at + rowLength, current + at)) {
            firstLine = std::min(firstLine, y);
            lastLine = y;
        }
    }
    BodyWriter body(output, outputLength);
    const std::size_t lineCount = firstLine == rows ? 0 : lastLine - firstLine + 1;
    body.putWord(static_cast<std::uint16_t>(lineCount == 0 ? 0 : firstLine));
    body.putWord(static_cast<std::uint16_t>(lineCount));
    if (body.overflowed()) return -1;
    for (std::size_t y = firstLine; y < firstLine + lineCount; ++y) {
        const std::size_t at = y * rowLength;
        codeLine(body, previous + at, current + at, rowLength);
        if (body.overflowed()) return -1;
    }
    if (body.length() > static_cast<std::size_t>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(body.length());
}

}  // namespace reelpack
