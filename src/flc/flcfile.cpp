// The FLC records' byte images, the header's values and the writing of the
// header and of each frame's chunks.
#include "flc/flcfile.h"

#include <array>
#include <cstring>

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
    fliHeader.depth = kFlcDepth;
    fliHeader.magic = kFlcMagic;
    // As if every frame, the ring frame too, carried the palette and a COPY
    // body: an upper bound, written once and never corrected.
    fliHeader.size = (static_cast<std::uint32_t>(fliHeader.frames) + 1) *
                         (pixelCount + kFrameOverheadWithPalette) + Myflihdr::kSize;
    palHeader.packets = 1;
    palHeader.skip = 0;
    palHeader.count = kAllEntries;
}

void writeFlcHeader(OutputStream& out, const Myflihdr& fliHeader) {
    std::array<std::uint8_t, Myflihdr::kSize> image;
    fliHeader.toBytes(image.data());
    writeRecords(out, image.data(), 1, image.size(), "Myflihdr");
}

void writeFlcFrame(OutputStream& out, const std::uint8_t* body, std::int32_t bodyLength,
                   std::uint16_t chunkType, bool withPalette, const Mypal& palHeader,
                   const Palette& palette, bool evenChunks) {
    const std::uint32_t length = static_cast<std::uint32_t>(bodyLength);
    const std::uint32_t pad = evenChunks ? length % 2 : 0;
    Myfrmhdr frame;
    frame.size = length + pad + (withPalette ? kFrameOverheadWithPalette : kFrameOverhead);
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
        std::array<std::uint8_t, kPaletteBytes> colours;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            colours[3 * i] = palette[i].red;
            colours[3 * i + 1] = palette[i].green;
            colours[3 * i + 2] = palette[i].blue;
        }
        writeRecords(out, colours.data(), palette.size(), 3, "Myrgb");
    }
    Mychkhdr{length + pad + static_cast<std::uint32_t>(Mychkhdr::kSize), chunkType}.toBytes(chunkImage.data());
    writeRecords(out, chunkImage.data(), 1, chunkImage.size(), "Mychkhdr");
    writeRecords(out, body, length, 1, "byte");
    if (pad != 0) {
        const std::uint8_t padByte = 0;
        writeRecords(out, &padByte, 1, 1, "byte");
    }
}

}  // namespace reelpack
