#include "flcplay.h"

#include <algorithm>

namespace reelpack::testing {

const Chunk& Frame::picture() const {
    for (const Chunk& chunk : chunks)
        if (chunk.type != kColour256) return chunk;
    static const Chunk none;
    return none;
}

bool Frame::hasPalette() const {
    return std::any_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return chunk.type == kColour256; });
}

std::vector<Frame> framesOf(const Bytes& flc) {
    std::vector<Frame> frames;
    for (const FramePlace& place : readFlc(flc).frames) {
        Frame frame;
        frame.offset = place.offset;
        frame.size = place.size;
        frame.chunkCount = place.chunkCount;
        for (const ChunkPlace& chunk : place.chunks) {
            frame.chunks.push_back({chunk.size, chunk.type, Bytes(chunk.body.begin(), chunk.body.end())});
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

namespace {

// One chunk applied to what is shown; empty when it played.
std::string playChunk(const ChunkPlace& chunk, Shown& shown, std::size_t width, std::size_t height) {
    switch (chunk.type) {
        case kColour256: return walkPalette(chunk.body, shown.palette.data());
        case kCopy:
            if (chunk.body.size() != width * height) return "COPY body of the wrong size";
            shown.pixels.assign(chunk.body.begin(), chunk.body.end());
            return {};
        case kByteRun: return walkByteRun(chunk.body, width, height, shown.pixels.data(), nullptr);
        case kDeltaFlc: return walkDeltaFlc(chunk.body, width, height, shown.pixels.data());
        default: return "chunk type " + std::to_string(chunk.type);
    }
}

}  // namespace

Playback play(const Bytes& flc) {
    Playback playback;
    const FlcLayout layout = readFlc(flc);
    if (flc.size() < kFlcHeaderSize) {
        playback.error = layout.problem;
        return playback;
    }
    const std::size_t width = layout.header.width, height = layout.header.height;
    Shown current;
    current.pixels.assign(width * height, 0);
    for (const FramePlace& frame : layout.frames) {
        for (const ChunkPlace& chunk : frame.chunks) {
            const std::string problem = playChunk(chunk, current, width, height);
            if (!problem.empty()) {
                playback.error = "frame " + std::to_string(playback.frames.size()) + ": " + problem;
                return playback;
            }
        }
        playback.frames.push_back(current);
    }
    playback.error = layout.problem;
    return playback;
}

Bytes coloursOf(const Shown& shown) {
    Bytes rgb;
    for (const std::uint8_t value : shown.pixels) {
        rgb.insert(rgb.end(), shown.palette.begin() + 3 * value, shown.palette.begin() + 3 * value + 3);
    }
    return rgb;
}

DecodedByteRun decodeByteRun(const Bytes& body, std::size_t width, std::size_t height) {
    DecodedByteRun decoded;
    decoded.pixels.assign(width * height, 0);
    decoded.problem = walkByteRun(body, width, height, decoded.pixels.data(), &decoded.lines);
    return decoded;
}

}  // namespace reelpack::testing
