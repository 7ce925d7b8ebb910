#include "flc/flcfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>


#include "flc/runmask.h"
#include "base/simd.h"

namespace reelpack {

// ---- records ----

void Myflihdr::toBytes(std::uint8_t* image) const {
    std::memset(image, 0, kSize);
    putLe32(image + 0, size);
    putLe16(image + 4, magic);
    putLe16(image + 6, frames);
    putLe16(image + 8, width);
    putLe16(image + 10, height);
    putLe16(image + 12, depth);
    putLe16(image + 14, flags);
    putLe16(image + 16, speed);
    putLe32(image + 80, oframe1);
    putLe32(image + 84, oframe2);
}

void Myfrmhdr::toBytes(std::uint8_t* image) const {
    std::memset(image, 0, kSize);
    putLe32(image + 0, size);
    putLe16(image + 4, type);
    putLe16(image + 6, chunks);
}

void Mychkhdr::toBytes(std::uint8_t* image) const {
    putLe32(image + 0, size);
    putLe16(image + 4, type);
}

void Mypal::toBytes(std::uint8_t* image) const {
    putLe16(image + 0, packets);
    image[2] = skip;
    image[3] = count;
}

// ---- header values ----

std::int64_t flcSpeed(std::int32_t scale, std::int32_t rate) {
    // 64-bit, so that a fine time base (dwScale * 1000 past 2^31) still gives
    // its delay; delays that do not fit 16 bits are refused before this runs.
    if (rate == 0) return 0;
    return static_cast<std::int64_t>(scale) * 1000 / rate;
}

void fillFlcHeader(const FlcMovie& movie, Myflihdr& fliHeader, Mypal& palHeader) {
    const std::uint32_t pixelCount = std::uint32_t{movie.width} * movie.height;  // 32-bit, as the size estimate is
    fliHeader.speed = movie.speed;
    fliHeader.frames = movie.frames;
    fliHeader.width = movie.width;
    fliHeader.height = movie.height;
    fliHeader.depth = 8;
    fliHeader.magic = kFlcMagic;
    // As if every frame, the ring frame too, carried the palette and a COPY
    // body: an upper bound, written once and never corrected.
    fliHeader.size = (static_cast<std::uint32_t>(fliHeader.frames) + 1) *
                         (pixelCount + kFrameOverheadWithPalette) + Myflihdr::kSize;
    palHeader.packets = 1;
    palHeader.skip = 0;
    palHeader.count = 0;
}

void writeFlcHeader(OutputStream& out, const Myflihdr& fliHeader) {
    std::array<std::uint8_t, Myflihdr::kSize> image;
    fliHeader.toBytes(image.data());
    writeRecords(out, image.data(), 1, image.size(), "Myflihdr");
}

void writeFlcFrame(OutputStream& out, const std::uint8_t* body, std::int32_t bodyLength,
                   std::uint16_t chunkType, bool withPalette, const Mypal& palHeader,
                   const Palette& palette) {
    const std::uint32_t length = static_cast<std::uint32_t>(bodyLength);
    Myfrmhdr frame;
    frame.size = length + (withPalette ? kFrameOverheadWithPalette : kFrameOverhead);
    frame.type = kFrameMagic;
    frame.chunks = withPalette ? 2 : 1;
    std::array<std::uint8_t, Myfrmhdr::kSize> frameImage;
    frame.toBytes(frameImage.data());
    writeRecords(out, frameImage.data(), 1, frameImage.size(), "Myfrmhdr");

    std::array<std::uint8_t, Mychkhdr::kSize> chunkImage;
    if (withPalette) {
        Mychkhdr{kPaletteChunkSize, kChunkColour256}.toBytes(chunkImage.data());
        writeRecords(out, chunkImage.data(), 1, chunkImage.size(), "Mychkhdr");
        std::array<std::uint8_t, Mypal::kSize> palImage;
        palHeader.toBytes(palImage.data());
        writeRecords(out, palImage.data(), 1, palImage.size(), "Mypal");
        std::array<std::uint8_t, 768> colours;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            colours[3 * i] = palette[i].red;
            colours[3 * i + 1] = palette[i].green;
            colours[3 * i + 2] = palette[i].blue;
        }
        writeRecords(out, colours.data(), palette.size(), 3, "Myrgb");
    }
    Mychkhdr{length + static_cast<std::uint32_t>(Mychkhdr::kSize), chunkType}.toBytes(chunkImage.data());
    writeRecords(out, chunkImage.data(), 1, chunkImage.size(), "Mychkhdr");
    writeRecords(out, body, length, 1, "byte");
}

// ---- encoders ----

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
