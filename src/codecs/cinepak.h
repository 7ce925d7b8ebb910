// Cinepak ("cvid") decoder: frames of strips, 4 x 4 blocks painted from
// codebooks of 2 x 2 colour vectors, into a 24-bit picture or, for the
// fixed 3-3-2 palette, straight into the 8-bit picture's values.
//
// The picture is width * height pixels, top row first, each pixel three
// bytes blue, green, red with no row padding: the layout of a top-down
// uncompressed 24-bit frame, so the 24-bit colour stage takes it as it is.
// It starts black and keeps its pixels from frame to frame: blocks an inter
// frame skips show what the frame before left there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/framedecoder.h"

namespace reelpack {

class CinepakDecoder {
public:
    // Files use at most this many strips a frame; strips past it are ignored,
    // and each strip number keeps its own pair of codebooks across frames.
    static constexpr std::size_t kMaxStrips = 32;

    // width and height at least 1 and the picture at most 2^26 pixels: the
    // caller checks the movie's size.  Blocks cover the picture rounded up to
    // whole blocks and are cut to it.  The picture and
    // every codebook are allocated here, once.
    CinepakDecoder(std::int32_t width, std::int32_t height);

    // Decodes one frame's data into the picture.  Reads only inside data and
    // writes only inside the picture, whatever the data say; damaged data end
    // the frame early, with the blocks painted so far kept.
    void decode(const std::uint8_t* data, std::size_t size);

    // Decodes one frame's data straight into 3-3-2 pixel values (rgbTo332 of
    // each pixel's colour): picture is width * height bytes, top row first,
    // and holds the values the frame before left (skipped blocks keep them).
    // The result is the 24-bit picture's values, without painting it; a
    // picture shorter than width * height is left as it is.  One decoder
    // serves one of the two outputs for the whole movie.
    void decodeFixed332(const std::uint8_t* data, std::size_t size, std::uint8_t* picture,
                        std::size_t pictureLength);

    const std::vector<std::uint8_t>& picture() const { return picture_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    // One codebook: 256 vectors of 2 x 2 pixels, each stored as the rows of
    // the block it paints.  A V4 entry is its two rows of two pixels (top
    // left, top right, bottom left, bottom right); a V1 entry is already
    // widened to the two distinct rows of its 4 x 4 block (each pixel
    // doubled).  Every entry is kept twice: as 24-bit pixels (blue, green,
    // red) and as their 3-3-2 values, both worked out when the entry loads.
    static constexpr std::size_t kEntries = 256;
    static constexpr std::size_t kV4EntryPixels = 4;
    static constexpr std::size_t kV1EntryPixels = 8;
    struct StripCodebooks {
        std::array<std::uint8_t, kEntries * kV4EntryPixels * 3> v4{};
        std::array<std::uint8_t, kEntries * kV1EntryPixels * 3> v1{};
        std::array<std::uint8_t, kEntries * kV4EntryPixels> v4Values{};
        std::array<std::uint8_t, kEntries * kV1EntryPixels> v1Values{};
    };

private:
    // The frame's strips, painted through target (the 24-bit picture or a
    // picture of 3-3-2 values).
    template <typename Target>
    void decodeFrame(const std::uint8_t* data, std::size_t size, const Target& target);

    std::int32_t width_;
    std::int32_t height_;
    std::int64_t blockRowsHeight_;  // height rounded up to whole block rows
    std::int64_t blockColumnsWidth_;  // width rounded up to whole blocks: strips may reach it
    std::vector<std::uint8_t> picture_;
    std::vector<StripCodebooks> strips_;
};

// The codec's own colour for one pixel of a 12-byte vector: luma y and the
// vector's shared chroma u, v (signed), clamped to 0-255.
struct CinepakRgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};
CinepakRgb cinepakToRgb(std::uint8_t y, std::int8_t u, std::int8_t v);

// The decoder of a Cinepak ("cvid") stream: each frame is decoded into a
// 24-bit picture that goes through the colour stage like uncompressed video;
// with the fixed 3-3-2 palette (no dithering) the values are painted
// directly, the same values at a fraction of the cost.
std::unique_ptr<FrameDecoder> makeCinepakDecoder(const MovieForm& form);

}  // namespace reelpack
