// Cinepak ("cvid") decoder: frames of strips, 4 x 4 blocks painted from
// codebooks of 2 x 2 colour vectors, into a 24-bit picture.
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

#include "framedecoder.h"

namespace reelpack {

class CinepakDecoder {
public:
    // Files use at most this many strips a frame; strips past it are ignored,
    // and each strip number keeps its own pair of codebooks across frames.
    static constexpr std::size_t kMaxStrips = 32;

    // width a positive multiple of 4, height at least 1 and the picture at
    // most 2^26 pixels: the caller checks the movie's size.  The picture and
    // every codebook are allocated here, once.
    CinepakDecoder(std::int32_t width, std::int32_t height);

    // Decodes one frame's data into the picture.  Reads only inside data and
    // writes only inside the picture, whatever the data say; damaged data end
    // the frame early, with the blocks painted so far kept.
    void decode(const std::uint8_t* data, std::size_t size);

    const std::vector<std::uint8_t>& picture() const { return picture_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    // One codebook: 256 vectors of 2 x 2 pixels.  A V4 entry is stored as
    // its four pixels (top-left, top-right, bottom-left, bottom-right), 12
    // bytes; a V1 entry already widened to the two distinct rows of the
    // 4 x 4 block it paints (each pixel doubled), 2 x 12 bytes.
    static constexpr std::size_t kEntries = 256;
    static constexpr std::size_t kV4EntryBytes = 12;
    static constexpr std::size_t kV1EntryBytes = 24;
    struct StripCodebooks {
        std::array<std::uint8_t, kEntries * kV4EntryBytes> v4{};
        std::array<std::uint8_t, kEntries * kV1EntryBytes> v1{};
    };

private:
    // A strip's rectangle in picture pixels: columns [left, right), rows
    // [top, bottom).  Its blocks start at (left, top).
    struct StripArea {
        std::int64_t left = 0;
        std::int64_t top = 0;
        std::int64_t right = 0;
        std::int64_t bottom = 0;
    };

    bool decodeStrip(StripCodebooks& codebooks, const StripArea& area, const std::uint8_t* data,
                     std::size_t size);
    bool decodeImage(const StripCodebooks& codebooks, const StripArea& area, std::uint8_t chunkId,
                     const std::uint8_t* data, std::size_t size);
    void paintTile(const std::uint8_t* tile, std::int64_t x, std::int64_t y);

    std::int32_t width_;
    std::int32_t height_;
    std::int64_t blockRowsHeight_;  // height rounded up to whole block rows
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
// 24-bit picture that goes through the colour stage like uncompressed video.
std::unique_ptr<FrameDecoder> makeCinepakDecoder(const MovieForm& form);

}  // namespace reelpack
