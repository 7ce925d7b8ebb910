// Small encoders for palettised test movies: Microsoft RLE (8-bit and 4-bit)
// and Microsoft Video 1 in its 8-bit form, plus the palette that follows the
// BITMAPINFOHEADER of such a movie.
//
// Pictures are width * height palette indexes, top row first.  Each encoder
// codes one picture, either whole (a key frame, previous == nullptr) or as
// its changes to the previous picture, and uses every code of its format on
// the way: the point is test movies that other decoders read, not the
// smallest files.  Only the standard library is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "aviwrite.h"

namespace reelpack::aviencode {

using aviwrite::Bytes;

// biCompression of Microsoft RLE bitmaps.
inline constexpr aviwrite::FourCC kBiRle8{1, 0, 0, 0};
inline constexpr aviwrite::FourCC kBiRle4{2, 0, 0, 0};

// The palette as "strf" stores it after the BITMAPINFOHEADER: one entry of
// blue, green, red and a zero byte per colour, given red, green, blue.
inline Bytes paletteEntries(std::span<const std::uint8_t> rgbTriples) {
    Bytes entries;
    for (std::size_t i = 0; i + 2 < rgbTriples.size(); i += 3) {
        entries.insert(entries.end(), {rgbTriples[i + 2], rgbTriples[i + 1], rgbTriples[i], 0});
    }
    return entries;
}

// ---- Microsoft RLE -------------------------------------------------------------

// The fixed palettes, as red, green, blue triples: 3-3-2 (256 colours), or
// 16 colours of one bit of red, two of green and one of blue.
inline Bytes fixedPaletteRgb(bool sixteenColours) {
    Bytes rgb;
    for (unsigned i = 0; i < (sixteenColours ? 16u : 256u); ++i) {
        if (sixteenColours) {
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>((i >> 3) * 255), static_cast<std::uint8_t>(((i >> 1) & 3) * 85),
                                   static_cast<std::uint8_t>((i & 1) * 255)});
        } else {
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>((i >> 5) * 36), static_cast<std::uint8_t>(((i >> 2) & 7) * 36),
                                   static_cast<std::uint8_t>((i & 3) * 85)});
        }
    }
    return rgb;
}

namespace detail {

constexpr std::size_t kLongestRun = 255;
// Unchanged pixels shorter than this are coded again rather than passed by
// a delta escape, which costs four bytes.
constexpr std::size_t kShortestDelta = 4;

// How far the pixels from x on repeat as a run: one value for RLE8, two
// values in turn for RLE4 (the high and the low nibble of the run's byte).
inline std::size_t runLength(const std::uint8_t* line, std::size_t x, std::size_t end, bool fourBit) {
    std::size_t length = 1;
    while (x + length < end && length < kLongestRun) {
        const std::uint8_t model = fourBit ? line[x + length % 2] : line[x];
        if (line[x + length] != model) break;
        ++length;
    }
    return length;
}

// Codes the pixels [x, end) of one line as encoded runs (of three pixels
// or more, or of the one or two pixels that no absolute run can hold) and
// absolute runs (3 to 255 pixels, padded to a 16-bit boundary).
inline void appendLineSpan(Bytes& out, const std::uint8_t* line, std::size_t x, std::size_t end, bool fourBit) {
    while (x < end) {
        const std::size_t run = runLength(line, x, end, fourBit);
        if (run >= 3 || end - x < 3) {
            const std::size_t count = std::min(run, end - x);
            out.push_back(static_cast<std::uint8_t>(count));
            const std::uint8_t second = count > 1 ? line[x + 1] : line[x];
            out.push_back(fourBit ? static_cast<std::uint8_t>(line[x] << 4 | (second & 0x0F)) : line[x]);
            x += count;
            continue;
        }
        // Literal pixels up to the next run of three or more.
        std::size_t literal = 0;
        while (x + literal < end && literal < kLongestRun && runLength(line, x + literal, end, fourBit) < 3) {
            ++literal;
        }
        literal = std::max<std::size_t>(literal, 3);
        literal = std::min(literal, end - x);
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(literal));
        const std::size_t start = out.size();
        for (std::size_t i = 0; i < literal; ++i) {
            if (!fourBit) {
                out.push_back(line[x + i]);
            } else if (i % 2 == 0) {
                out.push_back(static_cast<std::uint8_t>(line[x + i] << 4));
            } else {
                out.back() = static_cast<std::uint8_t>(out.back() | (line[x + i] & 0x0F));
            }
        }
        if ((out.size() - start) % 2 == 1) out.push_back(0);
        x += literal;
    }
}

// Moves the coding position from (x, line) to (toX, toLine), lines counted
// from the bottom, with end-of-line and delta escapes of at most 255 each way.
inline void appendMove(Bytes& out, std::size_t& x, std::size_t& line, std::size_t toX, std::size_t toLine) {
    if (toLine > line && toX < x) {
        out.insert(out.end(), {0, 0});  // end of line: to the start of the next
        x = 0;
        ++line;
    }
    while (x != toX || line != toLine) {
        const std::size_t right = std::min<std::size_t>(toX - x, kLongestRun);
        const std::size_t up = std::min<std::size_t>(toLine - line, kLongestRun);
        out.insert(out.end(), {0, 2, static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(up)});
        x += right;
        line += up;
    }
}

inline Bytes encodeRle(const std::uint8_t* picture, const std::uint8_t* previous, std::size_t width,
                       std::size_t height, bool fourBit) {
    Bytes out;
    std::size_t x = 0;
    std::size_t line = 0;  // counted from the bottom, as the codes run
    for (std::size_t codedLine = 0; codedLine < height; ++codedLine) {
        const std::uint8_t* row = picture + (height - 1 - codedLine) * width;
        const std::uint8_t* before = previous != nullptr ? previous + (height - 1 - codedLine) * width : nullptr;
        std::size_t column = 0;
        while (column < width) {
            // The next span of changed pixels; short unchanged gaps inside it
            // are coded again.
            if (before != nullptr) {
                while (column < width && row[column] == before[column]) ++column;
                if (column == width) break;
            }
            std::size_t end = column;
            while (end < width) {
                if (before == nullptr || row[end] != before[end]) {
                    ++end;
                    continue;
                }
                std::size_t gap = end;
                while (gap < width && row[gap] == before[gap]) ++gap;
                if (gap == width || gap - end >= kShortestDelta) break;
                end = gap;
            }
            appendMove(out, x, line, column, codedLine);
            appendLineSpan(out, row, column, end, fourBit);
            x = end;
            column = end;
        }
        if (previous == nullptr && codedLine + 1 < height) {
            out.insert(out.end(), {0, 0});
            x = 0;
            line = codedLine + 1;
        }
    }
    out.insert(out.end(), {0, 1});  // end of picture
    // Some decoders take a frame exactly as long as the uncompressed bitmap
    // for an uncompressed one; a second end of picture keeps clear of that.
    if (out.size() == aviwrite::dibRowStride(static_cast<std::int32_t>(width), fourBit ? 4 : 8) * height) {
        out.insert(out.end(), {0, 1});
    }
    return out;
}

}  // namespace detail

// One RLE8 frame.  A key frame codes every line and ends each with an end of
// line; a frame after previous passes unchanged pixels with delta escapes
// and ends lines early.
inline Bytes encodeRle8(const std::uint8_t* picture, const std::uint8_t* previous, std::size_t width,
                        std::size_t height) {
    return detail::encodeRle(picture, previous, width, height, false);
}

// One RLE4 frame; the picture's indexes must be 0-15.
inline Bytes encodeRle4(const std::uint8_t* picture, const std::uint8_t* previous, std::size_t width,
                        std::size_t height) {
    return detail::encodeRle(picture, previous, width, height, true);
}

// ---- Microsoft Video 1, 8-bit ---------------------------------------------------

namespace detail {

// The pixel k of a block's flag order: column k % 4, k / 4 rows up from
// the bottom row of the block whose bottom-left pixel is (x, bottom).
inline std::uint8_t blockPixel(const std::uint8_t* picture, std::size_t width, std::size_t x, std::size_t bottom,
                               int k) {
    return picture[(bottom - static_cast<std::size_t>(k / 4)) * width + x + static_cast<std::size_t>(k % 4)];
}

inline void appendSkips(Bytes& out, std::size_t& skipped) {
    while (skipped > 0) {
        const std::size_t count = std::min<std::size_t>(skipped, 1023);
        out.push_back(static_cast<std::uint8_t>(count & 0xFF));
        out.push_back(static_cast<std::uint8_t>(0x84 + (count >> 8)));
        skipped -= count;
    }
}

// The code of one block: solid when it holds one index, two-colour when it
// holds two, eight-colour otherwise (a quarter with more than two indexes
// shows only two of them).  The set index of each pair is the one the
// block's top-right pixel (and, for eight colours, top-left pixel) shows,
// which puts the flag word's high byte in the range of its kind.
inline void appendMsvc8Block(Bytes& out, const std::uint8_t* picture, std::size_t width, std::size_t x,
                             std::size_t bottom) {
    std::array<std::uint8_t, 16> pixels{};
    for (int k = 0; k < 16; ++k) pixels[static_cast<std::size_t>(k)] = blockPixel(picture, width, x, bottom, k);
    const std::uint8_t first = pixels[0];
    std::size_t other = 16;
    bool threeOrMore = false;
    for (std::size_t k = 1; k < 16; ++k) {
        if (pixels[k] == first) continue;
        if (other == 16) other = k;
        else if (pixels[k] != pixels[other]) threeOrMore = true;
    }
    if (other == 16) {  // solid: b in 0x80-0x83 or 0x88-0x8F
        out.push_back(first);
        out.push_back(first % 2 == 0 ? 0x80 : 0x8B);
        return;
    }
    if (!threeOrMore) {  // two colours: the top-right pixel is clear, so b < 0x80
        const std::uint8_t clear = pixels[15];
        const std::uint8_t set = clear == first ? pixels[other] : first;
        unsigned flags = 0;
        for (unsigned k = 0; k < 16; ++k) flags |= (pixels[k] == set ? 1u : 0u) << k;
        out.insert(out.end(), {static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8), set, clear});
        return;
    }
    // Eight colours: quarters lower-left, lower-right, upper-left,
    // upper-right, each a set and a clear index.  The upper quarters' set
    // indexes are their top-row outer pixels, so bits 12 and 15 are set and
    // b >= 0x90.
    static constexpr int kQuarterPixels[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    static constexpr int kSetPixel[4] = {0, 3, 12, 15};
    unsigned flags = 0;
    std::array<std::uint8_t, 8> indexes{};
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const std::uint8_t set = pixels[static_cast<std::size_t>(kSetPixel[quarter])];
        std::uint8_t clear = set;
        for (int k : kQuarterPixels[quarter]) {
            if (pixels[static_cast<std::size_t>(k)] != set) clear = pixels[static_cast<std::size_t>(k)];
        }
        for (int k : kQuarterPixels[quarter]) {
            if (pixels[static_cast<std::size_t>(k)] == set) flags |= 1u << k;
        }
        indexes[2 * quarter] = set;
        indexes[2 * quarter + 1] = clear;
    }
    out.insert(out.end(), {static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8)});
    out.insert(out.end(), indexes.begin(), indexes.end());
}

}  // namespace detail

// One 8-bit Video 1 frame of a picture whose width and height are multiples
// of 4.  After previous, unchanged blocks are skipped (skip codes of up to
// 1023 blocks, trailing skips included).
inline Bytes encodeMsvc8(const std::uint8_t* picture, const std::uint8_t* previous, std::size_t width,
                         std::size_t height) {
    Bytes out;
    std::size_t skipped = 0;
    for (std::size_t blockRow = 0; blockRow < height / 4; ++blockRow) {
        const std::size_t bottom = height - 1 - 4 * blockRow;
        for (std::size_t x = 0; x < width; x += 4) {
            bool unchanged = previous != nullptr;
            for (int k = 0; k < 16 && unchanged; ++k) {
                unchanged = detail::blockPixel(picture, width, x, bottom, k) ==
                            detail::blockPixel(previous, width, x, bottom, k);
            }
            if (unchanged) {
                ++skipped;
                continue;
            }
            detail::appendSkips(out, skipped);
            detail::appendMsvc8Block(out, picture, width, x, bottom);
        }
    }
    detail::appendSkips(out, skipped);
    return out;
}

}  // namespace reelpack::aviencode
