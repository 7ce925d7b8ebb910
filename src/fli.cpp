#include "fli.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "avi.h"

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

Myflihdr Myflihdr::fromBytes(const std::uint8_t* image) {
    Myflihdr header;
    header.size = getLe32(image + 0);
    header.magic = getLe16(image + 4);
    header.frames = getLe16(image + 6);
    header.width = getLe16(image + 8);
    header.height = getLe16(image + 10);
    header.depth = getLe16(image + 12);
    header.flags = getLe16(image + 14);
    header.speed = getLe16(image + 16);
    header.oframe1 = getLe32(image + 80);
    header.oframe2 = getLe32(image + 84);
    return header;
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

std::int32_t flcSpeed(std::int32_t scale, std::int32_t rate) {
    const std::int64_t scaled = static_cast<std::int64_t>(scale) * 1000;
    if (rate == 0 || scaled < INT32_MIN || scaled > INT32_MAX) return 0;
    if (scaled == INT32_MIN && rate == -1) return 0;
    return static_cast<std::int32_t>(scaled) / rate;
}

void fillFlcHeader(const Myavihdr& aviHeader, const Mystrhdr& streamHeader,
                   const Mybmihdr& bitmapHeader, Myflihdr& fliHeader, Mypal& palHeader) {
    // A negative height marks a picture stored top row first; the FLC file
    // holds its magnitude.
    const std::uint32_t width = static_cast<std::uint32_t>(bitmapHeader.biWidth);
    const std::uint32_t height = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(bitmapHeader.biHeight)));
    const std::uint32_t pixelCount = width * height;  // 32-bit, as the size estimate is
    fliHeader.speed = static_cast<std::uint16_t>(flcSpeed(streamHeader.dwScale, streamHeader.dwRate));
    fliHeader.frames = static_cast<std::uint16_t>(aviHeader.dwTotalFrames);
    fliHeader.width = static_cast<std::uint16_t>(width);
    fliHeader.height = static_cast<std::uint16_t>(height);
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

// The first column at or after `from` whose pixel differs from `value`, or
// `width` when the line holds value to its end.  Eight pixels are compared at
// a time.
std::int32_t runEnd(const std::uint8_t* line, std::int32_t from, std::int32_t width,
                    std::uint8_t value) {
    std::int32_t x = from;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = 0x0101010101010101ull * value;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, line + x, 8);
            const std::uint64_t difference = word ^ pattern;
            if (difference != 0) return x + std::countr_zero(difference) / 8;
        }
    }
    while (x < width && line[x] == value) ++x;
    return x;
}

constexpr std::int32_t kMaxRun = 126;

}  // namespace

// The body is the lines one after another: a packet-count byte (0 when the
// line has more than 255 packets), then packets of a run length 1..126 and a
// pixel value.  Runs never cross a line's end.
//
// The encoder gives up as soon as the bytes written exceed
// width * height - 100; the test is made after every pixel but a line's
// first, and since the count only grows when a packet is closed inside a
// line, testing at those closings and at each line's second pixel is the
// same test.
std::int32_t encodeByteRun(const std::uint8_t* picture, std::uint8_t* output,
                           std::size_t outputLength, std::int32_t width, std::int32_t height) {
    if (height <= 0) return 0;
    if (width <= 0) return -1;  // nothing to code on a line: the empty COPY body is written
    const std::int64_t limit = static_cast<std::int64_t>(width) * height - 100;
    std::int64_t out = 0;
    const std::int64_t capacity = static_cast<std::int64_t>(outputLength);

    auto closePacket = [&](std::int32_t run, std::uint8_t value) {
        output[out] = static_cast<std::uint8_t>(run);
        output[out + 1] = value;
        out += 2;
    };

    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = picture + static_cast<std::int64_t>(y) * width;
        // A line needs its count byte and one packet at least; where they
        // would not fit, the body is past the limit anyway.
        if (out + 3 > capacity) return -1;
        const std::int64_t countPos = out++;
        if (width >= 2 && out > limit) return -1;
        std::int32_t packets = 0;
        std::int32_t x = 0;
        while (x < width) {
            const std::uint8_t value = line[x];
            const std::int32_t end = runEnd(line, x + 1, width, value);
            std::int32_t run = end - x;
            // Full packets of 126: the 127th equal pixel opens a new run.
            while (run > kMaxRun) {
                if (out + 2 > capacity) return -1;
                closePacket(kMaxRun, value);
                ++packets;
                if (out > limit) return -1;
                run -= kMaxRun;
            }
            if (out + 2 > capacity) return -1;
            closePacket(run, value);
            ++packets;
            // A packet closed by a different pixel is tested; the line's last is not.
            if (end < width && out > limit) return -1;
            x = end;
        }
        output[countPos] = static_cast<std::uint8_t>(packets > 255 ? 0 : packets);
    }
    return static_cast<std::int32_t>(out);
}

}  // namespace reelpack
