// The FLI writer: every frame built whole in one buffer (it is smaller than
// 64 KiB) and written at once; the header written last, with the file's
// length.
#include "flc/fliwriter.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/byteorder.h"
#include "colour/shownpalette.h"
#include "flc/byterun.h"
#include "flc/flcfile.h"
#include "flc/flifile.h"
#include "flc/flilinedelta.h"

namespace reelpack {

namespace {

constexpr std::size_t kPixelCount = std::size_t{kFliWidth} * kFliHeight;
constexpr std::size_t kFrameHeaderSize = 16;
constexpr std::size_t kChunkHeaderSize = 6;
// A picture chunk's body may take what is left of a frame under 64 KiB once
// its headers, the palette chunk and a pad byte are counted.
constexpr std::size_t kLargestBody =
    kFliFrameLimit - 1 - kFrameHeaderSize - kColour64ChunkSize - kChunkHeaderSize - 1;

using Palette64 = std::array<std::uint8_t, 256 * 3>;

Palette64 sixBitPalette(const Palette& palette) {
    Palette64 stored{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        stored[3 * i] = to6Bits(palette[i].red);
        stored[3 * i + 1] = to6Bits(palette[i].green);
        stored[3 * i + 2] = to6Bits(palette[i].blue);
    }
    return stored;
}

const char* methodText(std::uint16_t chunkType) {
    switch (chunkType) {
        case kChunkByteRun: return ". RLE  ";
        case kChunkDeltaFli: return ". Delta ";
        default: return ". Copy ";
    }
}

class FliWriter final : public MovieWriter {
public:
    explicit FliWriter(std::uint16_t speed)
        : speed_(speed),
          previous_(kPixelCount, 0),
          // A picture chunk body never passes a frame of 64 KiB.
          body_(kFliFrameLimit, 0),
          frame_(kFliFrameLimit, 0) {}

    void writeHeader(OutputStream& out) override { writeFliHeader(out, 0); }

    void writeFrame(OutputStream& out, const FrameToWrite& frame, Console* listing) override {
        const Palette64 stored = sixBitPalette(*frame.palette);
        const bool withPalette = frame.frameNumber == 0 || (frame.paletteNew && stored != lastPalette_);
        const std::size_t room = std::min(kLargestBody + (withPalette ? 0 : kColour64ChunkSize), body_.size());
        const Body body = frame.frameNumber == 0 ? wholePicture(frame.picture, room)
                                                 : changedPicture(frame, room);
        if (listing != nullptr) {
            listing->line() << frame.frameNumber << methodText(body.type) << static_cast<std::int32_t>(body.length);
        }
        std::size_t at = kFrameHeaderSize;
        std::uint16_t chunks = 0;
        if (withPalette) {
            at = putPaletteChunk(at, stored);
            ++chunks;
            lastPalette_ = stored;
        }
        at = putChunk(at, body);
        ++chunks;
        putLe32(frame_.data(), static_cast<std::uint32_t>(at));
        putLe16(frame_.data() + 4, kFrameMagic);
        putLe16(frame_.data() + 6, chunks);
        std::fill(frame_.data() + 8, frame_.data() + kFrameHeaderSize, std::uint8_t{0});
        writeRecords(out, frame_.data(), 1, at, "FLI frame");
        std::copy(frame.picture, frame.picture + kPixelCount, previous_.begin());
    }

    void finish(OutputStream& out, std::uint16_t frames, bool) override {
        frames_ = frames;
        const std::uint64_t length = out.position();
        out.seekTo(0);
        writeFliHeader(out, static_cast<std::uint32_t>(length));
    }

private:
    struct Body {
        std::uint16_t type = 0;
        std::size_t length = 0;
        const std::uint8_t* bytes = nullptr;
    };

    // The picture whole: BYTE_RUN (the exact packet count a line, literals
    // of 127 at most, as -delta's FLC files), or FLI_COPY where that does
    // not fit.
    Body wholePicture(const std::uint8_t* picture, std::size_t room) {
        const std::int32_t length = byteRun_.encode(picture, kFliWidth, kFliHeight, body_.data(), room);
        if (length >= 0) return {kChunkByteRun, static_cast<std::size_t>(length), body_.data()};
        return {kChunkFliCopy, kPixelCount, picture};
    }

    // A later frame: its change to the frame before, or the picture whole
    // where the change does not fit the frame.
    Body changedPicture(const FrameToWrite& frame, std::size_t room) {
        const std::uint8_t* before = frame.pictureUnchanged ? frame.picture : previous_.data();
        const std::int32_t length =
            encodeLineDelta(before, frame.picture, kFliWidth, kFliHeight, body_.data(), room);
        if (length >= 0) return {kChunkDeltaFli, static_cast<std::size_t>(length), body_.data()};
        return wholePicture(frame.picture, room);
    }

    std::size_t putPaletteChunk(std::size_t at, const Palette64& stored) {
        std::uint8_t* chunk = frame_.data() + at;
        putLe32(chunk, static_cast<std::uint32_t>(kColour64ChunkSize));
        putLe16(chunk + 4, kChunkColour64);
        putLe16(chunk + 6, 1);  // one packet
        chunk[8] = 0;           // no entry skipped
        chunk[9] = kAllEntries;
        std::copy(stored.begin(), stored.end(), chunk + 10);
        return at + kColour64ChunkSize;
    }

    // The chunk header, the body and, after a body of odd length, a pad byte.
    std::size_t putChunk(std::size_t at, const Body& body) {
        const std::size_t size = kChunkHeaderSize + body.length + body.length % 2;
        std::uint8_t* chunk = frame_.data() + at;
        putLe32(chunk, static_cast<std::uint32_t>(size));
        putLe16(chunk + 4, body.type);
        std::copy(body.bytes, body.bytes + body.length, chunk + kChunkHeaderSize);
        if (body.length % 2 != 0) chunk[kChunkHeaderSize + body.length] = 0;
        return at + size;
    }

    void writeFliHeader(OutputStream& out, std::uint32_t length) {
        FliHeader header;
        header.size = length;
        header.frames = frames_;
        header.speed = speed_;
        std::array<std::uint8_t, FliHeader::kSize> image;
        header.toBytes(image.data());
        writeRecords(out, image.data(), 1, image.size(), "FliHeader");
    }

    std::uint16_t speed_;
    std::uint16_t frames_ = 0;
    std::vector<std::uint8_t> previous_;  // the picture before
    std::vector<std::uint8_t> body_;      // the picture chunk's body
    ByteRunEncoder byteRun_;              // whole pictures, and its working memory
    std::vector<std::uint8_t> frame_;     // the frame as written
    Palette64 lastPalette_{};             // the palette as last written
};

}  // namespace

std::unique_ptr<MovieWriter> makeFliWriter(std::uint16_t speed) { return std::make_unique<FliWriter>(speed); }

}  // namespace reelpack
