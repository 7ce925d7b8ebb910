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
#include "cinepak.h"

#include <algorithm>
#include <cstring>

namespace reelpack {

namespace {

constexpr std::size_t kFrameHeaderBytes = 10;
constexpr std::size_t kStripHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 4;
constexpr std::int64_t kBlockSide = 4;
constexpr std::size_t kPixelBytes = 3;
constexpr std::size_t kBlockRowBytes = kBlockSide * kPixelBytes;  // 12
constexpr std::size_t kTileBytes = kBlockSide * kBlockRowBytes;   // 48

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

std::uint32_t getBe16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t getBe24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}
std::uint32_t getBe32(const std::uint8_t* p) { return getBe24(p) << 8 | p[3]; }

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Reads one bit at a time from 32-bit big-endian words that it takes from
// the data as they are needed.
class FlagBits {
public:
    FlagBits(const std::uint8_t*& cursor, const std::uint8_t* end) : cursor_(cursor), end_(end) {}

    // The next bit into bit; false when a new word is needed and the data
    // hold no whole word.
    bool next(bool& bit) {
        if (mask_ == 0) {
            if (static_cast<std::size_t>(end_ - cursor_) < kFlagWordBytes) return false;
            word_ = getBe32(cursor_);
            cursor_ += kFlagWordBytes;
            mask_ = 0x80000000u;
        }
        bit = (word_ & mask_) != 0;
        mask_ >>= 1;
        return true;
    }

private:
    const std::uint8_t*& cursor_;
    const std::uint8_t* end_;
    std::uint32_t word_ = 0;
    std::uint32_t mask_ = 0;
};

// The four pixels of one vector, blue, green, red each, in the order
// top-left, top-right, bottom-left, bottom-right.
void vectorPixels(const std::uint8_t* entry, bool grey, std::uint8_t* pixels) {
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t* pixel = pixels + i * kPixelBytes;
        if (grey) {
            pixel[0] = pixel[1] = pixel[2] = entry[i];
            continue;
        }
        const CinepakRgb rgb =
            cinepakToRgb(entry[i], static_cast<std::int8_t>(entry[4]), static_cast<std::int8_t>(entry[5]));
        pixel[0] = rgb.blue;
        pixel[1] = rgb.green;
        pixel[2] = rgb.red;
    }
}

// Stores a vector's pixels as a V4 entry (as they are) or a V1 entry (two
// block rows: top pair doubled, bottom pair doubled).
void storeEntry(std::uint8_t* target, const std::uint8_t* pixels, bool v1) {
    if (!v1) {
        std::memcpy(target, pixels, CinepakDecoder::kV4EntryBytes);
        return;
    }
    for (std::size_t half = 0; half < 2; ++half) {
        const std::uint8_t* left = pixels + half * 2 * kPixelBytes;
        const std::uint8_t* right = left + kPixelBytes;
        std::uint8_t* row = target + half * kBlockRowBytes;
        std::memcpy(row, left, kPixelBytes);
        std::memcpy(row + 3, left, kPixelBytes);
        std::memcpy(row + 6, right, kPixelBytes);
        std::memcpy(row + 9, right, kPixelBytes);
    }
}

// One codebook chunk: the entries it sends, in order, each preceded (for a
// partial update) by its flag bit.  An entry cut off by the chunk's end
// ends the update; the entries before it stay.
void updateCodebook(CinepakDecoder::StripCodebooks& codebooks, std::uint8_t chunkId,
                    const std::uint8_t* data, std::size_t size) {
    const bool v1 = (chunkId & kChunkV1Codebook) != 0;
    const bool grey = (chunkId & kChunkGreyEntries) != 0;
    const bool selective = (chunkId & kChunkSelectiveUpdate) != 0;
    const std::size_t entryBytes = grey ? kGreyEntryBytes : kColourEntryBytes;
    const std::size_t storedBytes = v1 ? CinepakDecoder::kV1EntryBytes : CinepakDecoder::kV4EntryBytes;
    std::uint8_t* entries = v1 ? codebooks.v1.data() : codebooks.v4.data();

    const std::uint8_t* cursor = data;
    const std::uint8_t* const end = data + size;
    FlagBits flags(cursor, end);
    std::uint8_t pixels[CinepakDecoder::kV4EntryBytes];
    for (std::size_t index = 0; index < CinepakDecoder::kEntries; ++index) {
        bool sent = true;
        if (selective && !flags.next(sent)) return;
        if (!sent) continue;
        if (static_cast<std::size_t>(end - cursor) < entryBytes) return;
        vectorPixels(cursor, grey, pixels);
        storeEntry(entries + index * storedBytes, pixels, v1);
        cursor += entryBytes;
    }
}

// A V4 block as a 4 x 4 tile: the four entries fill its quarters.
inline void v4Tile(const std::uint8_t* v4, const std::uint8_t* indices, std::uint8_t* tile) {
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const std::uint8_t* entry = v4 + indices[quarter] * CinepakDecoder::kV4EntryBytes;
        std::uint8_t* topLeft = tile + (quarter / 2) * 2 * kBlockRowBytes + (quarter % 2) * 2 * kPixelBytes;
        std::memcpy(topLeft, entry, 2 * kPixelBytes);
        std::memcpy(topLeft + kBlockRowBytes, entry + 2 * kPixelBytes, 2 * kPixelBytes);
    }
}

// A V1 block as a 4 x 4 tile: each stored row twice.
inline void v1Tile(const std::uint8_t* v1, std::uint8_t index, std::uint8_t* tile) {
    const std::uint8_t* entry = v1 + index * CinepakDecoder::kV1EntryBytes;
    std::memcpy(tile, entry, kBlockRowBytes);
    std::memcpy(tile + kBlockRowBytes, entry, kBlockRowBytes);
    std::memcpy(tile + 2 * kBlockRowBytes, entry + kBlockRowBytes, kBlockRowBytes);
    std::memcpy(tile + 3 * kBlockRowBytes, entry + kBlockRowBytes, kBlockRowBytes);
}

}  // namespace

CinepakRgb cinepakToRgb(std::uint8_t y, std::int8_t u, std::int8_t v) {
    // The inverse of the codec's colour matrix: r = y + 2v, g = y - u/2 - v,
    // b = y + 2u, with u/2 rounded toward zero as the reference decoders do.
    const int luma = y;
    return {clampByte(luma + 2 * v), clampByte(luma - u / 2 - v), clampByte(luma + 2 * u)};
}

CinepakDecoder::CinepakDecoder(std::int32_t width, std::int32_t height)
    : width_(width),
      height_(height),
      blockRowsHeight_((static_cast<std::int64_t>(height) + kBlockSide - 1) / kBlockSide * kBlockSide),
      picture_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kPixelBytes, 0),
      strips_(kMaxStrips) {}

void CinepakDecoder::decode(const std::uint8_t* data, std::size_t size) {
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
        if (area.right > width_ || area.bottom > blockRowsHeight_ || area.left >= area.right ||
            area.top >= area.bottom) {
            return;
        }

        if (strip > 0 && !ownCodebooks) strips_[strip] = strips_[strip - 1];
        const std::size_t bodySize = std::min(stripSize, size - position) - kStripHeaderBytes;
        if (!decodeStrip(strips_[strip], area, header + kStripHeaderBytes, bodySize)) return;
        position += std::min(stripSize, size - position);
        previousBottom = area.bottom;
    }
}

// The strip's chunks up to its image chunk.  False when the frame must end
// here: a chunk size below its own header, or no image data.
bool CinepakDecoder::decodeStrip(StripCodebooks& codebooks, const StripArea& area, const std::uint8_t* data,
                                 std::size_t size) {
    std::size_t position = 0;
    while (size - position >= kChunkHeaderBytes) {
        const std::uint8_t chunkId = data[position];
        const std::size_t chunkSize = getBe24(data + position + 1);
        if (chunkSize < kChunkHeaderBytes) return false;
        const std::size_t bodySize = std::min(chunkSize, size - position) - kChunkHeaderBytes;
        const std::uint8_t* body = data + position + kChunkHeaderBytes;
        if (chunkId >= kFirstCodebookChunk && chunkId <= kLastCodebookChunk) {
            updateCodebook(codebooks, chunkId, body, bodySize);
        } else if (chunkId == kIntraImageChunk || chunkId == kInterImageChunk || chunkId == kV1ImageChunk) {
            return decodeImage(codebooks, area, chunkId, body, bodySize);
        }
        position += kChunkHeaderBytes + bodySize;
    }
    return false;
}

// Paints the strip's blocks from one image chunk; false when the chunk ends
// before its last block.
bool CinepakDecoder::decodeImage(const StripCodebooks& codebooks, const StripArea& area, std::uint8_t chunkId,
                                 const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* cursor = data;
    const std::uint8_t* const end = data + size;
    FlagBits flags(cursor, end);
    const bool skipFlags = chunkId == kInterImageChunk;
    const bool v1Only = chunkId == kV1ImageChunk;
    std::uint8_t tile[kTileBytes];

    for (std::int64_t y = area.top; y < area.bottom; y += kBlockSide) {
        for (std::int64_t x = area.left; x < area.right; x += kBlockSide) {
            bool coded = true;
            if (skipFlags && !flags.next(coded)) return false;
            if (!coded) continue;
            bool fourVectors = false;
            if (!v1Only && !flags.next(fourVectors)) return false;
            if (fourVectors) {
                if (end - cursor < 4) return false;
                v4Tile(codebooks.v4.data(), cursor, tile);
                cursor += 4;
            } else {
                if (cursor == end) return false;
                v1Tile(codebooks.v1.data(), *cursor, tile);
                ++cursor;
            }
            paintTile(tile, x, y);
        }
    }
    return true;
}

// Copies a 4 x 4 tile to the block whose top-left pixel is (x, y), leaving
// out the rows below the picture and the columns right of it.
void CinepakDecoder::paintTile(const std::uint8_t* tile, std::int64_t x, std::int64_t y) {
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * kPixelBytes;
    const std::int64_t rows = std::min(kBlockSide, static_cast<std::int64_t>(height_) - y);
    const std::int64_t columns = std::min(kBlockSide, static_cast<std::int64_t>(width_) - x);
    std::uint8_t* target = picture_.data() + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * kPixelBytes;
    if (rows == kBlockSide && columns == kBlockSide) {
        for (std::size_t row = 0; row < kBlockSide; ++row) {
            std::memcpy(target + row * rowBytes, tile + row * kBlockRowBytes, kBlockRowBytes);
        }
        return;
    }
    for (std::int64_t row = 0; row < rows; ++row) {
        std::memcpy(target + static_cast<std::size_t>(row) * rowBytes, tile + static_cast<std::size_t>(row) * kBlockRowBytes,
                    static_cast<std::size_t>(columns) * kPixelBytes);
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

    std::uint32_t bytesToRead(std::uint32_t size, std::int32_t) const override {
        return static_cast<std::uint32_t>(std::min<std::size_t>(size, largestFrame()));
    }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour, std::uint8_t* picture,
                std::size_t pictureLength) override {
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
