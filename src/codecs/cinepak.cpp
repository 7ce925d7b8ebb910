// Cinepak decoder.
//
// All fields are big-endian.  A frame is a 10-byte header and its strips:
//
//   frame   flags (1), length (3), width (2), height (2), strip count (2)
//   strip   id (1: 0x10 key, 0x11 inter), size (3, header included),
//           top (2), left (2), bottom (2), right (2), then chunks
//   chunk   id (1), size (3, header included), data
//
// Chunks 0x20-0x27 update a codebook: bit 0x02 picks the V1 codebook (else
// V4), bit 0x01 a partial update (a 32-bit flag word, most significant bit
// first, before every 32 entries says which entries follow), bit 0x04
// entries of four luma bytes (grey) instead of four luma and two chroma.
// Entries not sent keep their vectors.  Chunks 0x30-0x32 paint the strip's
// blocks left to right, top block row first, and end the strip:
//
//   0x30  a flag bit per block: 1 four V4 indices (one per 2 x 2 quarter),
//         0 one V1 index (its 2 x 2 vector doubled to 4 x 4)
//   0x31  a flag bit per block: 0 the block is skipped; else a second bit
//         as in 0x30
//   0x32  one V1 index per block, no flags
//
// Flag bits come from 32-bit words read as needed, most significant first.
//
// Where files and the published layout part, the decoder follows what the
// common decoders accept: the chunk size counts, not the frame's length
// field; a strip whose top is 0 lies below the strip before and its
// bottom field is its height (the usual encoders write every strip so); a
// strip size that runs past the frame is cut at the frame's end, and a
// chunk size past the strip at the strip's end.  Unless bit 0 of the frame
// flags is set, a strip starts from the codebooks of the strip above it.
// A strip that falls outside the picture, or ends without image data, and
// an image chunk cut short end the frame.
//
// Two outputs share the parsing: a 24-bit picture (blue, green, red) for
// the colour stages that need colours, and the 3-3-2 pixel values of the
// fixed palette.  Each codebook entry is converted to both forms once, when
// it loads, so painting a block either way is only copying its rows.
#include "codecs/cinepak.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "colour/palette.h"

namespace reelpack {

namespace {

constexpr std::size_t kFrameHeaderBytes = 10;
constexpr std::size_t kStripHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 4;
constexpr std::int64_t kBlockSide = 4;
constexpr std::size_t kRgbPixelBytes = 3;

constexpr std::uint8_t kFlagsOwnCodebooks = 0x01;

constexpr std::uint8_t kChunkSelectiveUpdate = 0x01;
constexpr std::uint8_t kChunkV1Codebook = 0x02;
constexpr std::uint8_t kChunkGreyEntries = 0x04;
constexpr std::uint8_t kFirstCodebookChunk = 0x20;
constexpr std::uint8_t kLastCodebookChunk = 0x27;
constexpr std::uint8_t kIntraImageChunk = 0x30;
constexpr std::uint8_t kInterImageChunk = 0x31;
constexpr std::uint8_t kV1ImageChunk = 0x32;

constexpr std::size_t kColourEntryBytes = 6;
constexpr std::size_t kGreyEntryBytes = 4;
constexpr std::size_t kFlagWordBytes = 4;

using StripCodebooks = CinepakDecoder::StripCodebooks;

std::uint32_t getBe16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t getBe24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}
std::uint32_t getBe32(const std::uint8_t* p) { return getBe24(p) << 8 | p[3]; }

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// A strip's rectangle in picture pixels: columns [left, right), rows
// [top, bottom).  Its blocks start at (left, top).
struct StripArea {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

// Reads a chunk's body: flag bits one at a time, from 32-bit big-endian
// words taken from the data as they are needed, between the bytes the
// flags govern.  A local object of a few scalars, so that the compiler
// keeps it in registers.
class ChunkReader {
public:
    ChunkReader(const std::uint8_t* data, std::size_t size) : cursor_(data), end_(data + size) {}

    // The next bit into bit; false when a new word is needed and the data
    // hold no whole word.
    bool nextFlag(bool& bit) {
        if (mask_ == 0) {
            if (bytesLeft() < kFlagWordBytes) return false;
            word_ = getBe32(cursor_);
            cursor_ += kFlagWordBytes;
            mask_ = 0x80000000u;
        }
        bit = (word_ & mask_) != 0;
        mask_ >>= 1;
        return true;
    }

    std::size_t bytesLeft() const { return static_cast<std::size_t>(end_ - cursor_); }
    // The next count bytes, passed over; the caller checks bytesLeft first.
    const std::uint8_t* take(std::size_t count) {
        const std::uint8_t* bytes = cursor_;
        cursor_ += count;
        return bytes;
    }

private:
    const std::uint8_t* cursor_;
    const std::uint8_t* end_;
    std::uint32_t word_ = 0;
    std::uint32_t mask_ = 0;
};

// ---- codebooks ----

// The codec's colour matrix inverted: a vector's chroma u, v (signed) adds
// the same amount to the luma of each of its pixels, per channel:
// r = y + 2v, g = y - u/2 - v, b = y + 2u, with u/2 rounded toward zero as
// the reference decoders do.  Grey entries add nothing.
struct ChromaOffsets {
    int red = 0;
    int green = 0;
    int blue = 0;
};

ChromaOffsets chromaOffsets(std::int8_t u, std::int8_t v) { return {2 * v, -(u / 2) - v, 2 * u}; }

// Loads one entry into both forms of its codebook.  Entry i's pixels are
// the four lumas (top-left, top-right, bottom-left, bottom-right); a V4
// entry keeps them as two rows of two pixels, a V1 entry as two rows of
// four (each pixel doubled).
template <bool Grey, bool V1>
void loadEntry(StripCodebooks& codebooks, std::size_t index, const std::uint8_t* entry) {
    constexpr std::size_t pixelCount = V1 ? CinepakDecoder::kV1EntryPixels : CinepakDecoder::kV4EntryPixels;
    constexpr std::size_t copies = V1 ? 2 : 1;
    std::uint8_t* bgr = (V1 ? codebooks.v1.data() : codebooks.v4.data()) + index * pixelCount * kRgbPixelBytes;
    std::uint8_t* values = (V1 ? codebooks.v1Values.data() : codebooks.v4Values.data()) + index * pixelCount;
    ChromaOffsets offsets;
    if (!Grey) offsets = chromaOffsets(static_cast<std::int8_t>(entry[4]), static_cast<std::int8_t>(entry[5]));
    for (std::size_t i = 0; i < 4; ++i) {
        const int luma = entry[i];
        const std::uint8_t red = Grey ? entry[i] : clampByte(luma + offsets.red);
        const std::uint8_t green = Grey ? entry[i] : clampByte(luma + offsets.green);
        const std::uint8_t blue = Grey ? entry[i] : clampByte(luma + offsets.blue);
        const std::uint8_t value = rgbTo332(red, green, blue);
        for (std::size_t copy = 0; copy < copies; ++copy) {
            std::uint8_t* pixel = bgr + (i * copies + copy) * kRgbPixelBytes;
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
            values[i * copies + copy] = value;
        }
    }
}

// One codebook chunk: the entries it sends, in order, each preceded (for a
// partial update) by its flag bit.  An entry cut off by the chunk's end
// ends the update; the entries before it stay.
template <bool Grey, bool V1>
void loadEntries(StripCodebooks& codebooks, bool selective, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t entryBytes = Grey ? kGreyEntryBytes : kColourEntryBytes;
    if (!selective) {
        const std::size_t count = std::min(CinepakDecoder::kEntries, size / entryBytes);
        for (std::size_t index = 0; index < count; ++index) {
            loadEntry<Grey, V1>(codebooks, index, data + index * entryBytes);
        }
        return;
    }
    ChunkReader reader(data, size);
    for (std::size_t index = 0; index < CinepakDecoder::kEntries; ++index) {
        bool sent = true;
        if (!reader.nextFlag(sent)) return;
        if (!sent) continue;
        if (reader.bytesLeft() < entryBytes) return;
        loadEntry<Grey, V1>(codebooks, index, reader.take(entryBytes));
    }
}

void updateCodebook(StripCodebooks& codebooks, std::uint8_t chunkId, const std::uint8_t* data, std::size_t size) {
    const bool v1 = (chunkId & kChunkV1Codebook) != 0;
    const bool grey = (chunkId & kChunkGreyEntries) != 0;
    const bool selective = (chunkId & kChunkSelectiveUpdate) != 0;
    if (grey) {
        if (v1) loadEntries<true, true>(codebooks, selective, data, size);
        else loadEntries<true, false>(codebooks, selective, data, size);
    } else {
        if (v1) loadEntries<false, true>(codebooks, selective, data, size);
        else loadEntries<false, false>(codebooks, selective, data, size);
    }
}

// ---- painting ----

// The two outputs: how many bytes a pixel takes, and which entries paint it.
struct RgbPixels {
    static constexpr std::size_t kBytes = kRgbPixelBytes;
    static const std::uint8_t* v4(const StripCodebooks& codebooks) { return codebooks.v4.data(); }
    static const std::uint8_t* v1(const StripCodebooks& codebooks) { return codebooks.v1.data(); }
};

struct Fixed332Values {
    static constexpr std::size_t kBytes = 1;
    static const std::uint8_t* v4(const StripCodebooks& codebooks) { return codebooks.v4Values.data(); }
    static const std::uint8_t* v1(const StripCodebooks& codebooks) { return codebooks.v1Values.data(); }
};

// The picture blocks are painted into: width * height pixels of
// Pixel::kBytes each, top row first, rows unpadded.
template <typename Pixel>
struct Canvas {
    std::uint8_t* pixels;
    std::int64_t width;
    std::int64_t height;
};

// A V1 block: each of the entry's two rows twice; picture rows are rowBytes
// apart.
template <std::size_t PixelBytes>
inline void paintV1Block(const std::uint8_t* entry, std::uint8_t* target, std::size_t rowBytes) {
    constexpr std::size_t blockRowBytes = kBlockSide * PixelBytes;
    std::memcpy(target, entry, blockRowBytes);
    std::memcpy(target + rowBytes, entry, blockRowBytes);
    std::memcpy(target + 2 * rowBytes, entry + blockRowBytes, blockRowBytes);
    std::memcpy(target + 3 * rowBytes, entry + blockRowBytes, blockRowBytes);
}

// A V4 block: the four entries fill its quarters, top-left, top-right,
// bottom-left, bottom-right.
template <std::size_t PixelBytes>
inline void paintV4Block(const std::uint8_t* entries, const std::uint8_t* indices, std::uint8_t* target,
                         std::size_t rowBytes) {
    constexpr std::size_t entryBytes = CinepakDecoder::kV4EntryPixels * PixelBytes;
    constexpr std::size_t halfRowBytes = 2 * PixelBytes;
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const std::uint8_t* entry = entries + indices[quarter] * entryBytes;
        std::uint8_t* corner = target + (quarter / 2) * 2 * rowBytes + (quarter % 2) * halfRowBytes;
        std::memcpy(corner, entry, halfRowBytes);
        std::memcpy(corner + rowBytes, entry + halfRowBytes, halfRowBytes);
    }
}

// 3-3-2 values on a little-endian machine: each row of a V4 block is two
// 16-bit halves of two entries' 32-bit words, stored as one 32-bit word.
template <>
inline void paintV4Block<1>(const std::uint8_t* entries, const std::uint8_t* indices, std::uint8_t* target,
                            std::size_t rowBytes) {
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            const std::uint8_t* entry = entries + indices[quarter] * CinepakDecoder::kV4EntryPixels;
            std::uint8_t* corner = target + (quarter / 2) * 2 * rowBytes + (quarter % 2) * 2;
            std::memcpy(corner, entry, 2);
            std::memcpy(corner + rowBytes, entry + 2, 2);
        }
    } else {
        std::uint32_t quarters[4];
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            std::memcpy(&quarters[quarter], entries + indices[quarter] * CinepakDecoder::kV4EntryPixels, 4);
        }
        const std::uint32_t rows[4] = {
            (quarters[0] & 0xFFFFu) | (quarters[1] << 16), (quarters[0] >> 16) | (quarters[1] & 0xFFFF0000u),
            (quarters[2] & 0xFFFFu) | (quarters[3] << 16), (quarters[2] >> 16) | (quarters[3] & 0xFFFF0000u)};
        for (std::size_t row = 0; row < 4; ++row) std::memcpy(target + row * rowBytes, &rows[row], 4);
    }
}

// A block that runs past the picture's right or bottom edge: painted into
// a 4 x 4 tile, of which the rows and columns inside the picture are kept.
template <typename Pixel, typename PaintTile>
void paintClippedBlock(const Canvas<Pixel>& canvas, std::int64_t x, std::int64_t y, PaintTile paintTile) {
    constexpr std::size_t tileRowBytes = kBlockSide * Pixel::kBytes;
    std::uint8_t tile[kBlockSide * tileRowBytes];
    paintTile(tile, tileRowBytes);
    const std::size_t rowBytes = static_cast<std::size_t>(canvas.width) * Pixel::kBytes;
    const std::int64_t rows = std::min(kBlockSide, canvas.height - y);
    const std::int64_t columns = std::min(kBlockSide, canvas.width - x);
    std::uint8_t* target = canvas.pixels + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * Pixel::kBytes;
    for (std::int64_t row = 0; row < rows; ++row) {
        std::memcpy(target + static_cast<std::size_t>(row) * rowBytes, tile + static_cast<std::size_t>(row) * tileRowBytes,
                    static_cast<std::size_t>(columns) * Pixel::kBytes);
    }
}

// Paints the strip's blocks from one image chunk of the given kind; false
// when the chunk ends before its last block.  Blocks wholly inside the
// picture (all but those of a last block row cut by the picture's height,
// or of a strip whose left is no multiple of 4) are painted in place.
template <std::uint8_t ChunkId, typename Pixel>
bool decodeImage(const StripCodebooks& codebooks, const StripArea& area, const std::uint8_t* data, std::size_t size,
                 const Canvas<Pixel>& canvas) {
    constexpr bool skipFlags = ChunkId == kInterImageChunk;
    constexpr bool v1Only = ChunkId == kV1ImageChunk;
    ChunkReader reader(data, size);
    const std::uint8_t* const v4 = Pixel::v4(codebooks);
    const std::uint8_t* const v1 = Pixel::v1(codebooks);
    const std::size_t rowBytes = static_cast<std::size_t>(canvas.width) * Pixel::kBytes;
    const std::int64_t wholeBlocksRight = std::min(area.right, canvas.width - kBlockSide + 1);

    for (std::int64_t y = area.top; y < area.bottom; y += kBlockSide) {
        const bool wholeRows = y + kBlockSide <= canvas.height;
        std::uint8_t* const rowStart = canvas.pixels + static_cast<std::size_t>(y) * rowBytes;
        for (std::int64_t x = area.left; x < area.right; x += kBlockSide) {
            bool coded = true;
            if (skipFlags && !reader.nextFlag(coded)) return false;
            if (!coded) continue;
            bool fourVectors = false;
            if (!v1Only && !reader.nextFlag(fourVectors)) return false;
            const bool whole = wholeRows && x < wholeBlocksRight;
            std::uint8_t* const target = rowStart + static_cast<std::size_t>(x) * Pixel::kBytes;
            if (fourVectors) {
                if (reader.bytesLeft() < 4) return false;
                const std::uint8_t* indices = reader.take(4);
                if (whole) paintV4Block<Pixel::kBytes>(v4, indices, target, rowBytes);
                else paintClippedBlock(canvas, x, y, [&](std::uint8_t* tile, std::size_t tileRowBytes) {
                    paintV4Block<Pixel::kBytes>(v4, indices, tile, tileRowBytes);
                });
            } else {
                if (reader.bytesLeft() < 1) return false;
                const std::uint8_t* entry = v1 + *reader.take(1) * CinepakDecoder::kV1EntryPixels * Pixel::kBytes;
                if (whole) paintV1Block<Pixel::kBytes>(entry, target, rowBytes);
                else paintClippedBlock(canvas, x, y, [&](std::uint8_t* tile, std::size_t tileRowBytes) {
                    paintV1Block<Pixel::kBytes>(entry, tile, tileRowBytes);
                });
            }
        }
    }
    return true;
}

// The strip's chunks up to its image chunk.  False when the frame must end
// here: a chunk size below its own header, or no image data.
template <typename Pixel>
bool decodeStrip(StripCodebooks& codebooks, const StripArea& area, const std::uint8_t* data, std::size_t size,
                 const Canvas<Pixel>& canvas) {
    std::size_t position = 0;
    while (size - position >= kChunkHeaderBytes) {
        const std::uint8_t chunkId = data[position];
        const std::size_t chunkSize = getBe24(data + position + 1);
        if (chunkSize < kChunkHeaderBytes) return false;
        const std::size_t bodySize = std::min(chunkSize, size - position) - kChunkHeaderBytes;
        const std::uint8_t* body = data + position + kChunkHeaderBytes;
        if (chunkId >= kFirstCodebookChunk && chunkId <= kLastCodebookChunk) {
            updateCodebook(codebooks, chunkId, body, bodySize);
        } else if (chunkId == kIntraImageChunk) {
            return decodeImage<kIntraImageChunk>(codebooks, area, body, bodySize, canvas);
        } else if (chunkId == kInterImageChunk) {
            return decodeImage<kInterImageChunk>(codebooks, area, body, bodySize, canvas);
        } else if (chunkId == kV1ImageChunk) {
            return decodeImage<kV1ImageChunk>(codebooks, area, body, bodySize, canvas);
        }
        position += kChunkHeaderBytes + bodySize;
    }
    return false;
}

}  // namespace

CinepakRgb cinepakToRgb(std::uint8_t y, std::int8_t u, std::int8_t v) {
    const ChromaOffsets offsets = chromaOffsets(u, v);
    const int luma = y;
    return {clampByte(luma + offsets.red), clampByte(luma + offsets.green), clampByte(luma + offsets.blue)};
}

CinepakDecoder::CinepakDecoder(std::int32_t width, std::int32_t height)
    : width_(width),
      height_(height),
      blockRowsHeight_((static_cast<std::int64_t>(height) + kBlockSide - 1) / kBlockSide * kBlockSide),
      blockColumnsWidth_((static_cast<std::int64_t>(width) + kBlockSide - 1) / kBlockSide * kBlockSide),
      picture_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbPixelBytes, 0),
      strips_(kMaxStrips) {}

void CinepakDecoder::decode(const std::uint8_t* data, std::size_t size) {
    decodeFrame(data, size, Canvas<RgbPixels>{picture_.data(), width_, height_});
}

void CinepakDecoder::decodeFixed332(const std::uint8_t* data, std::size_t size, std::uint8_t* picture,
                                    std::size_t pictureLength) {
    if (width_ <= 0 || height_ <= 0) return;
    if (pictureLength / static_cast<std::size_t>(width_) < static_cast<std::size_t>(height_)) return;
    decodeFrame(data, size, Canvas<Fixed332Values>{picture, width_, height_});
}

template <typename Target>
void CinepakDecoder::decodeFrame(const std::uint8_t* data, std::size_t size, const Target& target) {
    if (size < kFrameHeaderBytes || width_ <= 0 || height_ <= 0) return;
    const bool ownCodebooks = (data[0] & kFlagsOwnCodebooks) != 0;
    const std::size_t stripCount = std::min<std::size_t>(getBe16(data + 8), kMaxStrips);

    std::size_t position = kFrameHeaderBytes;
    std::int64_t previousBottom = 0;
    for (std::size_t strip = 0; strip < stripCount; ++strip) {
        if (size - position < kStripHeaderBytes) return;
        const std::uint8_t* header = data + position;
        const std::size_t stripSize = getBe24(header + 1);
        if (stripSize < kStripHeaderBytes) return;

        StripArea area;
        area.top = getBe16(header + 4);
        area.left = getBe16(header + 6);
        area.bottom = getBe16(header + 8);
        area.right = getBe16(header + 10);
        if (area.top == 0) {
            area.top = previousBottom;
            area.bottom += area.top;
        }
        if (area.right > blockColumnsWidth_ || area.bottom > blockRowsHeight_ || area.left >= area.right ||
            area.top >= area.bottom) {
            return;
        }

        if (strip > 0 && !ownCodebooks) strips_[strip] = strips_[strip - 1];
        const std::size_t bodySize = std::min(stripSize, size - position) - kStripHeaderBytes;
        if (!decodeStrip(strips_[strip], area, header + kStripHeaderBytes, bodySize, target)) return;
        position += std::min(stripSize, size - position);
        previousBottom = area.bottom;
    }
}

namespace {

class CinepakFrameDecoder final : public FrameDecoder {
public:
    explicit CinepakFrameDecoder(const MovieForm& form) : form_(form), decoder_(form.width, form.height) {}

    ColourForm colourForm() const override { return ColourForm::Rgb24; }

    // The most a frame can use: its header, every strip's header and full
    // codebooks (two of 256 colour entries), and every 4 x 4 block coded as
    // four V4 indexes behind a flag bit of each kind.  Bytes past it are
    // never read: the cost of a frame is bounded by the picture's size.
    std::size_t largestFrame() const override {
        const std::size_t blocks = ((static_cast<std::size_t>(form_.width) + 3) / 4) *
                                   ((static_cast<std::size_t>(form_.height) + 3) / 4);
        const std::size_t strips = CinepakDecoder::kMaxStrips * (12 + 2 * (4 + 64 + 256 * 6) + 4 * 4);
        return 10 + strips + blocks * 5;
    }

    // The fixed 3-3-2 palette takes the values painted straight into the
    // picture, which keeps them from frame to frame as the decoder's own
    // picture would; the other stages convert the 24-bit picture.
    void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour, std::uint8_t* picture,
                std::size_t pictureLength) override {
        if (colour.isFixed332()) {
            decoder_.decodeFixed332(data, size, picture, pictureLength);
            return;
        }
        decoder_.decode(data, size);
        const std::vector<std::uint8_t>& rgb = decoder_.picture();
        const RgbFrame frame{rgb.data(), rgb.size(), form_.width, form_.height, 24, true};
        colour.convertRgb(frame, picture, pictureLength);
    }

private:
    MovieForm form_;
    CinepakDecoder decoder_;
};

}  // namespace

std::unique_ptr<FrameDecoder> makeCinepakDecoder(const MovieForm& form) {
    return std::make_unique<CinepakFrameDecoder>(form);
}

}  // namespace reelpack
