// Microsoft RLE decoder (BI_RLE8 and BI_RLE4 bitmaps, one per frame).
//
// A frame is a string of two-byte codes n, c, starting at the left end of
// the bottom line:
//
//   n > 0         an encoded run: n pixels of value c (RLE4: c's high and
//                 low nibbles in turn)
//   n = 0, c = 0  end of line: on to the left end of the line above
//   n = 0, c = 1  end of picture
//   n = 0, c = 2  delta: the next two bytes dx, dy move the position dx
//                 pixels right and dy lines up; pixels passed keep their
//                 values
//   n = 0, c >= 3 an absolute run: c pixels follow as they are (RLE4: two
//                 a byte, high nibble first), padded to a 16-bit boundary
//
// Nothing in a run stops it at the end of its line.  Decoders of the
// format's own era wrap such runs or write past the line; this one paints
// up to the line's end and drops the rest, consuming the run's data as
// coded, so a damaged run costs one line's tail and no more.
#include "codecs/msrle.h"
#include "base/errors.h"

#include <algorithm>
#include <cstring>

namespace reelpack {

namespace {

constexpr std::uint8_t kEndOfLine = 0;
constexpr std::uint8_t kEndOfPicture = 1;
constexpr std::uint8_t kDelta = 2;

// Where the next pixel goes: column x of picture row line (top row 0).
struct RlePosition {
    std::int64_t x = 0;
    std::int64_t line = 0;
};

// How many pixels of a run of count starting at x fall inside the line.
std::size_t visiblePixels(std::int64_t x, std::size_t count, std::int64_t width) {
    if (x >= width) return 0;
    return std::min(count, static_cast<std::size_t>(width - x));
}

// The pixel bytes of an absolute run of count pixels, and the bytes it
// takes with its padding to a 16-bit boundary.
std::size_t absoluteBytes(std::size_t count, bool fourBit) { return fourBit ? (count + 1) / 2 : count; }
std::size_t paddedBytes(std::size_t bytes) { return (bytes + 1) & ~std::size_t{1}; }

inline std::uint8_t nibble(std::uint8_t byte, std::size_t pixel) {
    return static_cast<std::uint8_t>(pixel % 2 == 0 ? byte >> 4 : byte & 0x0F);
}

void paintEncodedRun(std::uint8_t* row, std::size_t count, std::uint8_t value, bool fourBit) {
    if (!fourBit) {
        std::memset(row, value, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) row[i] = nibble(value, i);
}

void paintAbsoluteRun(std::uint8_t* row, std::size_t count, const std::uint8_t* pixels, bool fourBit) {
    if (!fourBit) {
        std::memcpy(row, pixels, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) row[i] = nibble(pixels[i / 2], i);
}

bool pictureIsUsable(std::size_t pictureLength, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return false;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= pictureLength;
}

void decodeRle(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture, std::size_t pictureLength,
               std::int32_t width, std::int32_t height, bool fourBit) {
    if (!pictureIsUsable(pictureLength, width, height)) return;
    const std::int64_t lineWidth = width;
    RlePosition at{0, height - 1};
    std::size_t p = 0;
    // The position's line is always inside the picture here: every code that
    // moves it up ends the frame when it leaves the top.
    while (dataLength - p >= 2) {
        const std::uint8_t count = data[p];
        const std::uint8_t code = data[p + 1];
        p += 2;
        std::uint8_t* row = picture + static_cast<std::size_t>(at.line) * static_cast<std::size_t>(width);

        if (count > 0) {
            const std::size_t shown = visiblePixels(at.x, count, lineWidth);
            paintEncodedRun(row + std::min(at.x, lineWidth), shown, code, fourBit);
            at.x = std::min(at.x + count, lineWidth);
            continue;
        }
        if (code == kEndOfLine) {
            at = {0, at.line - 1};
            if (at.line < 0) return;
            continue;
        }
        if (code == kEndOfPicture) return;
        if (code == kDelta) {
            if (dataLength - p < 2) return;
            at.x = std::min(at.x + data[p], lineWidth);
            at.line -= data[p + 1];
            p += 2;
            if (at.line < 0) return;
            continue;
        }
        // An absolute run: its pixels must all be there; the pad byte after
        // the last run of the data may be missing.
        const std::size_t pixelBytes = absoluteBytes(code, fourBit);
        if (dataLength - p < pixelBytes) return;
        const std::size_t shown = visiblePixels(at.x, code, lineWidth);
        paintAbsoluteRun(row + std::min(at.x, lineWidth), shown, data + p, fourBit);
        at.x = std::min(at.x + code, lineWidth);
        p += std::min(paddedBytes(pixelBytes), dataLength - p);
    }
}

}  // namespace

void decodeMsRle8(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture, std::size_t pictureLength,
                  std::int32_t width, std::int32_t height) {
    decodeRle(data, dataLength, picture, pictureLength, width, height, false);
}

void decodeMsRle4(const std::uint8_t* data, std::size_t dataLength, std::uint8_t* picture, std::size_t pictureLength,
                  std::int32_t width, std::int32_t height) {
    decodeRle(data, dataLength, picture, pictureLength, width, height, true);
}

namespace {

class MsRleFrameDecoder final : public FrameDecoder {
public:
    explicit MsRleFrameDecoder(const MovieForm& form) : form_(form), fourBits_(form.compression == 2) {}

    ColourForm colourForm() const override { return ColourForm::Indexed; }

    // The most a frame can use: every pixel in a run of its own (two bytes,
    // or two bytes for two 4-bit pixels), an end of line per line and the
    // end of the picture.  Bytes past it are never read.
    std::size_t largestFrame() const override { return form_.pixelCount * 2 + static_cast<std::size_t>(form_.height) * 2 + 64; }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage&, std::uint8_t* picture,
                std::size_t pictureLength) override {
        if (fourBits_) decodeMsRle4(data, size, picture, pictureLength, form_.width, form_.height);
        else decodeMsRle8(data, size, picture, pictureLength, form_.width, form_.height);
    }

private:
    MovieForm form_;
    bool fourBits_;
};

}  // namespace

std::unique_ptr<FrameDecoder> makeMsRleDecoder(const MovieForm& form) {
    const bool fourBits = form.compression == 2;
    const std::int32_t depth = fourBits ? 4 : 8;
    if (form.bitDepth != depth) {
        throw RunFailure("Microsoft RLE" + std::to_string(depth) + " video must have " + std::to_string(depth) +
                         " bits per pixel, not " + std::to_string(form.bitDepth));
    }
    if (form.topDown) {
        throw RunFailure("Microsoft RLE video with a negative height (-" + std::to_string(form.height) +
                         ") is not supported");
    }
    formatPalette(form, fourBits ? 16 : 256);  // a short colour table is refused before anything is written
    return std::make_unique<MsRleFrameDecoder>(form);
}

}  // namespace reelpack
