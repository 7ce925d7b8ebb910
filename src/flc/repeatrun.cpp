// The default mode's whole-picture bodies: COPY, and BYTE_RUN of repeat
// packets, found a block of pixels at a time (runmask.h).
#include "flc/repeatrun.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "flc/runmask.h"

namespace reelpack {

void encodeCopy(const std::uint8_t* picture, std::size_t pictureLength, std::uint8_t* output) {
    if (pictureLength != 0) std::memcpy(output, picture, pictureLength);
}

namespace {

constexpr std::int32_t kMaxRun = 126;

using runmask::changeMask;
using runmask::kBlock;

// Writes a line's packets and makes the give-up test.  The coding tests
// `written > width * height - 100` after every pixel but a line's first.
// The count of written bytes only grows, and only when a packet is written,
// so each of those tests sees the count at which the next packet is written
// (a line's first test may come after its first packet, with a higher
// count).  Testing before every packet, the line's closing one included,
// therefore gives up on exactly the same pictures.  The same test keeps
// every packet inside the output.
struct PacketWriter {
    std::uint8_t* output;
    std::int64_t out;
    std::int64_t stopAbove;  // give up when out exceeds this before a packet

    // One run of `length` equal pixels: packets of 126 while it is longer.
    bool put(std::int32_t length, std::uint8_t value) {
        while (length > kMaxRun) {
            if (!putPacket(kMaxRun, value)) return false;
            length -= kMaxRun;
        }
        return putPacket(length, value);
    }

    bool putPacket(std::int32_t length, std::uint8_t value) {
        if (out > stopAbove) return false;
        output[out] = static_cast<std::uint8_t>(length);
        output[out + 1] = value;
        out += 2;
        return true;
    }
};

// Codes one line of width >= 1 pixels after its count byte; false when the
// encoder gives up.
bool codeLine(const std::uint8_t* line, std::int32_t width, PacketWriter& writer) {
    std::int32_t runStart = 0;
    std::int32_t x = 1;
    auto closeRunsIn = [&](std::uint32_t mask, std::int32_t base) {
        if (mask == 0) return true;
        // The run open before the block may be long and is split; the ones
        // that start and end in the block are shorter than 126.
        std::int32_t next = base + std::countr_zero(mask);
        if (!writer.put(next - runStart, line[runStart])) return false;
        runStart = next;
        mask &= mask - 1;
        if (writer.out + 2 * kBlock <= writer.stopAbove) {
            // Every packet of this block passes the give-up test: no test.
            std::uint8_t* target = writer.output + writer.out;
            for (; mask != 0; mask &= mask - 1) {
                next = base + std::countr_zero(mask);
                target[0] = static_cast<std::uint8_t>(next - runStart);
                target[1] = line[runStart];
                target += 2;
                runStart = next;
            }
            writer.out = target - writer.output;
            return true;
        }
        for (; mask != 0; mask &= mask - 1) {
            next = base + std::countr_zero(mask);
            if (!writer.putPacket(next - runStart, line[runStart])) return false;
            runStart = next;
        }
        return true;
    };
    for (; x + kBlock <= width; x += kBlock) {
        if (!closeRunsIn(changeMask(line + x), x)) return false;
    }
    if (x < width) {
        if (width > kBlock) {
            // The last block ends at the line's end and overlaps the one
            // before; the bits of columns already done are shifted out.
            const std::int32_t base = width - kBlock;
            if (!closeRunsIn(changeMask(line + base) >> (x - base), x)) return false;
        } else {
            for (; x < width; ++x) {
                if (line[x] != line[x - 1] && !closeRunsIn(1, x)) return false;
            }
        }
    }
    return writer.put(width - runStart, line[runStart]);
}

}  // namespace

// The body is the lines one after another: a packet-count byte (0 when the
// line has more than 255 packets), then packets of a run length 1..126 and a
// pixel value.  Runs never cross a line's end.
//
// The encoder gives up as soon as the bytes written exceed
// width * height - 100 (see PacketWriter for where that is tested).  A line
// of one pixel has no pixel after its first and is never tested; it only
// has to fit the output.
std::int32_t encodeByteRun(const std::uint8_t* picture, std::uint8_t* output,
                           std::size_t outputLength, std::int32_t width, std::int32_t height) {
    if (height <= 0) return 0;
    if (width <= 0) return -1;  // nothing to code on a line: the empty COPY body is written
    const std::int64_t limit = static_cast<std::int64_t>(width) * height - 100;
    const std::int64_t capacity = static_cast<std::int64_t>(outputLength);
    const std::int64_t lastFit = capacity - 2;  // a packet written at out needs out + 2 <= capacity
    PacketWriter writer{output, 0, width >= 2 ? std::min(limit, lastFit) : lastFit};

    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = picture + static_cast<std::int64_t>(y) * width;
        // The count byte is written once the line is done; the line's first
        // packet is tested against the output's end beyond it.
        const std::int64_t countPos = writer.out++;
        if (!codeLine(line, width, writer)) return -1;
        const std::int64_t packets = (writer.out - countPos - 1) / 2;
        output[countPos] = static_cast<std::uint8_t>(packets > 255 ? 0 : packets);
    }
    return static_cast<std::int32_t>(writer.out);
}

}  // namespace reelpack
