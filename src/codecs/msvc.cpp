// Microsoft Video 1 decoder, 16-bit and 8-bit forms.
//
// A 16-bit frame is a string of codes, each starting with two bytes a, b:
//
//   b 0x84-0x87            skip (b - 0x84) * 256 + a blocks          2 bytes
//   b 0x80-0x83, 0x88-0xFF one colour word b:a fills the block       2 bytes
//   b 0x00-0x7F            flag word b:a, then colour words          6 or 18
//                          (two colours, or eight when bit 15 of the
//                          first colour word is set)
//
// Bit k of the flag word belongs to the pixel k % 4 columns right of the
// block's left edge and k / 4 rows up from its bottom row, so byte a covers
// the block's lower two rows and byte b its upper two.  Blocks are laid from
// the bottom-left of the picture, while the picture is stored top row first.
// Colours are reduced to 3-3-2 as they are painted; no 16-bit picture exists.
//
// The 8-bit form keeps the skip codes and the flag word, with one-byte
// palette indexes for colours; the second code byte alone tells the kinds
// apart, as the colour words cannot:
//
//   b 0x84-0x87            skip (b - 0x84) * 256 + a blocks          2 bytes
//   b 0x00-0x7F            flag word b:a, two indexes (set, clear)   4 bytes
//   b 0x90-0xFF            flag word b:a, eight indexes              10 bytes
//   b 0x80-0x83, 0x88-0x8F index a fills the block                   2 bytes
#include "codecs/msvc.h"
#include "colour/palette.h"
#include "base/byteorder.h"
#include "base/errors.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <cstring>

namespace reelpack {

namespace {

constexpr std::int64_t kBlockSide = 4;

constexpr std::size_t kCodeBytes = 2;
constexpr std::size_t kTwoColourBytes = 4;    // colour words after the flag word
constexpr std::size_t kEightColourBytes = 16;

constexpr std::uint8_t kFirstSkipCode = 0x84;
constexpr std::uint8_t kLastSkipCode = 0x87;
constexpr std::uint8_t kFirstSolidCode = 0x80;  // and every b above, bar the skips
constexpr std::uint16_t kEightColourBit = 0x8000;

constexpr std::size_t kTwoIndexBytes = 2;    // index bytes after the flag word
constexpr std::size_t kEightIndexBytes = 8;
constexpr std::uint8_t kFirstEightIndexCode = 0x90;

std::uint16_t readColourWord(const std::uint8_t* bytes) { return getLe16(bytes); }

// Four pixels from four flag bits, lowest bit leftmost: the left two choose
// between the left pair of indices, the right two between the right pair.
inline void paintRow(std::uint8_t* row, unsigned bits, std::uint8_t clearLeft,
                     std::uint8_t clearRight, std::uint8_t setLeft, std::uint8_t setRight) {
    row[0] = (bits & 1u) ? setLeft : clearLeft;
    row[1] = (bits & 2u) ? setLeft : clearLeft;
    row[2] = (bits & 4u) ? setRight : clearRight;
    row[3] = (bits & 8u) ? setRight : clearRight;
}

// The block whose bottom row is picture row y (x, y as the decoder walks).
struct BlockPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

void advanceBlocks(BlockPosition& position, std::int64_t count, std::int64_t width) {
    position.x += count * kBlockSide;
    if (position.x >= width) {
        position.y -= kBlockSide * (position.x / width);
        position.x %= width;
    }
}

// Runs paint(target, topLeftOffset, stride) for the block at position.  A
// block of the top block row of a picture whose height is no multiple of 4
// reaches above row 0: it is painted into a 4 x 4 tile, and only its rows
// that lie inside the picture are copied.
template <typename Paint>
inline void paintBlock(std::uint8_t* picture, std::size_t width, BlockPosition position,
                       Paint paint) {
    const std::size_t column = static_cast<std::size_t>(position.x);
    if (position.y >= kBlockSide - 1) {
        paint(picture, static_cast<std::size_t>(position.y - (kBlockSide - 1)) * width + column,
              width);
        return;
    }
    std::uint8_t tile[kBlockSide * kBlockSide];
    paint(tile, 0, static_cast<std::size_t>(kBlockSide));
    // Tile row r lands on picture row y - 3 + r; rows above 0 are dropped.
    for (std::int64_t tileRow = kBlockSide - 1 - position.y; tileRow < kBlockSide; ++tileRow) {
        const std::size_t pictureRow = static_cast<std::size_t>(position.y - (kBlockSide - 1) + tileRow);
        std::memcpy(picture + pictureRow * width + column, tile + tileRow * kBlockSide,
                    static_cast<std::size_t>(kBlockSide));
    }
}

// Whether the arguments describe a picture the decoder can walk safely.
// The codes cover whole blocks only: a block row holds width / 4 blocks,
// and the columns right of them (a width that is no multiple of 4) are
// never painted, as ffmpeg reads such a movie.  A picture narrower than a
// block has none to paint.
bool pictureIsUsable(std::size_t pictureLength, std::int32_t width, std::int32_t height) {
    if (width < kBlockSide || height <= 0) {
        return false;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return pixels <= pictureLength;
}

// The painting calls of one 8-bit block of two indexes (set, clear) or eight
// (set and clear of the lower-left, lower-right, upper-left and upper-right
// quarters), with flag word b:a.
inline void paintIndexedBlock(std::uint8_t* target, std::size_t topLeft, std::size_t stride,
                              std::uint8_t flagsLow, std::uint8_t flagsHigh,
                              const std::uint8_t* indexes, bool eightIndexes) {
    const std::uint8_t* lower = indexes;
    const std::uint8_t* upper = eightIndexes ? indexes + 4 : indexes;
    const std::size_t right = eightIndexes ? 2 : 0;
    std::uint8_t* bottomRow = target + topLeft + 3 * stride;
    paintRow(bottomRow, flagsLow & 0x0Fu, lower[1], lower[right + 1], lower[0], lower[right]);
    paintRow(bottomRow - stride, flagsLow >> 4, lower[1], lower[right + 1], lower[0], lower[right]);
    paintRow(bottomRow - 2 * stride, flagsHigh & 0x0Fu, upper[1], upper[right + 1], upper[0],
             upper[right]);
    paintRow(bottomRow - 3 * stride, flagsHigh >> 4, upper[1], upper[right + 1], upper[0],
             upper[right]);
}

}  // namespace

void fillBlock(std::uint8_t* picture, std::size_t offset, std::uint8_t index, std::size_t width) {
    for (std::size_t row = 0; row < 4; ++row) {
        std::memset(picture + offset + row * width, index, 4);
    }
}

void paintTwoColourHalf(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                        std::uint16_t clearColour, std::uint16_t setColour, std::size_t width);
void paintEightColourHalf(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                          std::uint16_t clearLeft, std::uint16_t clearRight, std::uint16_t setLeft,
                          std::uint16_t setRight, std::size_t width);

namespace {

// How a colour word becomes a pixel value: the 3-3-2 shifts, or a table of
// the 32,768 colours (bit 15 ignored).
struct Shift332 {
    std::uint8_t operator()(std::uint16_t colour) const { return rgb555To332(colour); }
};
struct TableMap {
    const std::uint8_t* table;
    std::uint8_t operator()(std::uint16_t colour) const { return table[colour & 0x7FFFu]; }
};

template <typename Map>
void paintTwoColourHalfWith(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                            std::uint16_t clearColour, std::uint16_t setColour, std::size_t width, Map map) {
    const std::uint8_t clearIndex = map(clearColour);
    const std::uint8_t setIndex = map(setColour);
    paintRow(picture + offset, flags & 0x0Fu, clearIndex, clearIndex, setIndex, setIndex);
    paintRow(picture + offset - width, flags >> 4, clearIndex, clearIndex, setIndex, setIndex);
}

template <typename Map>
void paintEightColourHalfWith(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                              std::uint16_t clearLeft, std::uint16_t clearRight, std::uint16_t setLeft,
                              std::uint16_t setRight, std::size_t width, Map map) {
    const std::uint8_t clearLeftIndex = map(clearLeft);
    const std::uint8_t clearRightIndex = map(clearRight);
    const std::uint8_t setLeftIndex = map(setLeft);
    const std::uint8_t setRightIndex = map(setRight);
    paintRow(picture + offset, flags & 0x0Fu, clearLeftIndex, clearRightIndex, setLeftIndex, setRightIndex);
    paintRow(picture + offset - width, flags >> 4, clearLeftIndex, clearRightIndex, setLeftIndex,
             setRightIndex);
}

// A code that the data end inside: the frame ends, its block left as it was.
constexpr std::size_t kCodeCutOff = SIZE_MAX;

// Walks a frame's codes, block after block from the bottom block row up.
// Skip codes move on; every other code is handed to
// paintCode(a, b, rest, restLength, paintHere), which paints its block by
// calling paintHere(paint) (see paintBlock) and returns how many bytes
// after the code word it used, or kCodeCutOff.  The frame ends when the
// data run out or the block rows pass row 0, tested before every code, so
// an empty frame changes nothing.
template <typename PaintCode>
void walkCodes(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
               std::size_t pictureLength, std::int32_t width, std::int32_t height, PaintCode paintCode) {
    if (!pictureIsUsable(pictureLength, width, height)) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(width);
    const std::int64_t blockRowWidth = width / kBlockSide * kBlockSide;
    BlockPosition position{0, height - 1};
    std::size_t p = 0;
    while (p < dataLength && position.y >= 0) {
        if (dataLength - p < kCodeBytes) {
            return;
        }
        const std::uint8_t a = data[p];
        const std::uint8_t b = data[p + 1];
        p += kCodeBytes;
        if (b >= kFirstSkipCode && b <= kLastSkipCode) {
            advanceBlocks(position, (b - kFirstSkipCode) * 256 + a, blockRowWidth);
            continue;
        }
        const auto paintHere = [&](auto paint) { paintBlock(picture, stride, position, paint); };
        const std::size_t used = paintCode(a, b, data + p, dataLength - p, paintHere);
        if (used == kCodeCutOff) {
            return;
        }
        p += used;
        advanceBlocks(position, 1, blockRowWidth);
    }
}

// The 16-bit codes: one colour word b:a fills the block, or a flag word b:a
// and two or eight colour words paint it.
template <typename Map>
void decodeMsvcWith(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                    std::size_t pictureLength, std::int32_t width, std::int32_t height, Map map) {
    walkCodes(data, dataLength, picture, pictureLength, width, height,
              [map](std::uint8_t a, std::uint8_t b, const std::uint8_t* colours, std::size_t available,
                    auto paintHere) -> std::size_t {
                  if (b >= kFirstSolidCode) {
                      const std::uint8_t index = map(static_cast<std::uint16_t>(b << 8 | a));
                      paintHere([index](std::uint8_t* target, std::size_t topLeft, std::size_t rowStride) {
                          fillBlock(target, topLeft, index, rowStride);
                      });
                      return 0;
                  }
                  if (available < kTwoColourBytes) return kCodeCutOff;
                  if ((readColourWord(colours) & kEightColourBit) == 0) {
                      paintHere([a, b, colours, map](std::uint8_t* target, std::size_t topLeft, std::size_t rowStride) {
                          const std::uint16_t setColour = readColourWord(colours);
                          const std::uint16_t clearColour = readColourWord(colours + 2);
                          paintTwoColourHalfWith(target, topLeft + 3 * rowStride, a, clearColour, setColour,
                                                 rowStride, map);
                          paintTwoColourHalfWith(target, topLeft + rowStride, b, clearColour, setColour, rowStride,
                                                 map);
                      });
                      return kTwoColourBytes;
                  }
                  if (available < kEightColourBytes) return kCodeCutOff;
                  paintHere([a, b, colours, map](std::uint8_t* target, std::size_t topLeft, std::size_t rowStride) {
                      // c0-c3 for the lower half (flag byte a), c4-c7 for the
                      // upper half (flag byte b), each half as set left, clear
                      // left, set right, clear right.
                      paintEightColourHalfWith(target, topLeft + 3 * rowStride, a, readColourWord(colours + 2),
                                               readColourWord(colours + 6), readColourWord(colours),
                                               readColourWord(colours + 4), rowStride, map);
                      paintEightColourHalfWith(target, topLeft + rowStride, b, readColourWord(colours + 10),
                                               readColourWord(colours + 14), readColourWord(colours + 8),
                                               readColourWord(colours + 12), rowStride, map);
                  });
                  return kEightColourBytes;
              });
}

}  // namespace

void decodeMsvc(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                std::size_t pictureLength, std::int32_t width, std::int32_t height,
                const std::uint8_t* colourMap) {
    if (colourMap == nullptr) {
        decodeMsvcWith(data, dataLength, picture, pictureLength, width, height, Shift332{});
    } else {
        decodeMsvcWith(data, dataLength, picture, pictureLength, width, height, TableMap{colourMap});
    }
}

void paintTwoColourHalf(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                        std::uint16_t clearColour, std::uint16_t setColour, std::size_t width) {
    paintTwoColourHalfWith(picture, offset, flags, clearColour, setColour, width, Shift332{});
}

void paintEightColourHalf(std::uint8_t* picture, std::size_t offset, std::uint8_t flags,
                          std::uint16_t clearLeft, std::uint16_t clearRight, std::uint16_t setLeft,
                          std::uint16_t setRight, std::size_t width) {
    paintEightColourHalfWith(picture, offset, flags, clearLeft, clearRight, setLeft, setRight, width, Shift332{});
}

void decodeMsvc8(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture,
                 std::size_t pictureLength, std::int32_t width, std::int32_t height) {
    // The same codes, told apart by b, with palette indexes for colours.
    walkCodes(data, dataLength, picture, pictureLength, width, height,
              [](std::uint8_t a, std::uint8_t b, const std::uint8_t* indexes, std::size_t available,
                 auto paintHere) -> std::size_t {
                  if (b >= kFirstSolidCode && b < kFirstEightIndexCode) {
                      paintHere([a](std::uint8_t* target, std::size_t topLeft, std::size_t rowStride) {
                          fillBlock(target, topLeft, a, rowStride);
                      });
                      return 0;
                  }
                  const bool eightIndexes = b >= kFirstEightIndexCode;
                  const std::size_t indexBytes = eightIndexes ? kEightIndexBytes : kTwoIndexBytes;
                  if (available < indexBytes) return kCodeCutOff;
                  paintHere([a, b, indexes, eightIndexes](std::uint8_t* target, std::size_t topLeft,
                                                          std::size_t rowStride) {
                      paintIndexedBlock(target, topLeft, rowStride, a, b, indexes, eightIndexes);
                  });
                  return indexBytes;
              });
}

namespace {

class MsvcDecoder final : public FrameDecoder {
public:
    explicit MsvcDecoder(const MovieForm& form) : form_(form) {}

    ColourForm colourForm() const override { return ColourForm::Fixed332; }

    // The most data a frame can use: an eight-colour code (18 bytes) for
    // every block, plus room for a few skip codes.  Anything beyond is never
    // read.
    std::size_t largestFrame() const override {
        const std::uint64_t blocks = static_cast<std::uint64_t>((form_.width + 3) / 4) *
                                     static_cast<std::uint64_t>((form_.height + 3) / 4);
        return static_cast<std::size_t>(std::min<std::uint64_t>(blocks * 18 + 64, UINT32_MAX));
    }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour, std::uint8_t* picture,
                std::size_t pictureLength) override {
        if (!colour.needsColours15()) {
            decodeMsvc(data, size, picture, pictureLength, form_.width, form_.height, colour.colourMap15());
            return;
        }
        // The colours themselves: the frame is painted twice, once with each
        // colour's high byte and once with its low byte, onto two pictures
        // that keep the blocks a frame skips, as the picture itself would.
        if (colours_.empty()) {
            highBytes_.assign(form_.pixelCount, 0);
            lowBytes_.assign(form_.pixelCount, 0);
            colours_.assign(form_.pixelCount, 0);
        }
        decodeMsvc(data, size, highBytes_.data(), highBytes_.size(), form_.width, form_.height, byteMaps().high.data());
        decodeMsvc(data, size, lowBytes_.data(), lowBytes_.size(), form_.width, form_.height, byteMaps().low.data());
        for (std::size_t i = 0; i < colours_.size(); ++i) {
            colours_[i] = static_cast<std::uint16_t>(highBytes_[i] << 8 | lowBytes_[i]);
        }
        colour.convert15(colours_.data(), form_.width, form_.height, picture, pictureLength);
    }

private:
    struct ByteMaps {
        std::vector<std::uint8_t> high;
        std::vector<std::uint8_t> low;
    };
    static const ByteMaps& byteMaps() {
        static const ByteMaps maps = [] {
            ByteMaps made{std::vector<std::uint8_t>(32768), std::vector<std::uint8_t>(32768)};
            for (std::uint32_t colour = 0; colour < 32768; ++colour) {
                made.high[colour] = static_cast<std::uint8_t>(colour >> 8);
                made.low[colour] = static_cast<std::uint8_t>(colour);
            }
            return made;
        }();
        return maps;
    }

    MovieForm form_;
    std::vector<std::uint8_t> highBytes_;
    std::vector<std::uint8_t> lowBytes_;
    std::vector<std::uint16_t> colours_;
};

class Msvc8Decoder final : public FrameDecoder {
public:
    explicit Msvc8Decoder(const MovieForm& form) : form_(form) {}

    ColourForm colourForm() const override { return ColourForm::Indexed; }

    // The most data a frame can use: an eight-index code (10 bytes) for
    // every block, plus room for a few skip codes.
    std::size_t largestFrame() const override {
        const std::uint64_t blocks = static_cast<std::uint64_t>((form_.width + 3) / 4) *
                                     static_cast<std::uint64_t>((form_.height + 3) / 4);
        return static_cast<std::size_t>(std::min<std::uint64_t>(blocks * 10 + 64, UINT32_MAX));
    }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage&, std::uint8_t* picture,
                std::size_t pictureLength) override {
        decodeMsvc8(data, size, picture, pictureLength, form_.width, form_.height);
    }

private:
    MovieForm form_;
};

}  // namespace

std::unique_ptr<FrameDecoder> makeMsvcDecoder(const MovieForm& form) {
    if (form.bitDepth == 8 && !form.topDown) {
        formatPalette(form, 256);  // a short colour table is refused before anything is written
        return std::make_unique<Msvc8Decoder>(form);
    }
    if (form.bitDepth != 16) {
        throw RunFailure("MSVC video must have 16 bits per pixel, not " + std::to_string(form.bitDepth));
    }
    if (form.topDown) {
        throw RunFailure("MSVC video with a negative height (-" + std::to_string(form.height) +
                         ") is not supported");
    }
    return std::make_unique<MsvcDecoder>(form);
}

}  // namespace reelpack
