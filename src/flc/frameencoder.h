// Frame encoders: how each 8-bit picture becomes the body of its FLC frame.
// The default codes every frame whole (COPY for frame 0, BYTE_RUN after it
// unless that gives up); "-delta" codes later frames as their changes to
// the picture before when that is smaller, and whole pictures as BYTE_RUN
// with literal packets, never COPY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace reelpack {

// The body chosen for a frame: its chunk type, its length and its bytes
// (owned by the encoder, valid until the next call).
struct FrameBody {
    std::uint16_t chunkType = 0;
    std::int32_t length = 0;
    const std::uint8_t* bytes = nullptr;
};

class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    // Codes the picture of frame frameNumber.
    virtual FrameBody encode(const std::uint8_t* picture, std::int32_t frameNumber) = 0;
    // The body of a frame whose picture is the one before (a dropped frame,
    // or a frame past the end of the movie list), with no picture compared
    // or coded where the body is known.
    virtual FrameBody repeat(const std::uint8_t* picture, std::int32_t frameNumber) = 0;
};

// Both encoders size their buffers once for pictures of width x height.
std::unique_ptr<FrameEncoder> makeWholeFrameEncoder(std::int32_t width, std::int32_t height);
std::unique_ptr<FrameEncoder> makeDeltaFrameEncoder(std::int32_t width, std::int32_t height);

}  // namespace reelpack
