#include "flcplay.h"

namespace reelpack::testing {

const Chunk& Frame::picture() const {
    for (const Chunk& chunk : chunks)
        if (chunk.type != kColour256) return chunk;
    static const Chunk none;
    return none;
}

std::vector<Frame> framesOf(const Bytes& flc) {
    std::vector<Frame> frames;
    std::size_t at = 128;
    while (at + 16 <= flc.size()) {
        Frame frame;
        frame.size = readU32(flc, at);
        frame.chunkCount = readU16(flc, at + 6);
        std::size_t chunkAt = at + 16;
        for (std::uint16_t c = 0; c < frame.chunkCount && chunkAt + 6 <= flc.size(); ++c) {
            Chunk chunk;
            chunk.size = readU32(flc, chunkAt);
            chunk.type = readU16(flc, chunkAt + 4);
            if (chunk.size < 6 || chunk.size > flc.size() - chunkAt) break;
            chunk.body.assign(flc.begin() + static_cast<std::ptrdiff_t>(chunkAt + 6),
                              flc.begin() + static_cast<std::ptrdiff_t>(chunkAt + chunk.size));
            chunkAt += chunk.size;
            frame.chunks.push_back(std::move(chunk));
        }
        const std::uint32_t size = frame.size;
        frames.push_back(std::move(frame));
        if (size == 0) break;
        at += size;
    }
    return frames;
}

namespace {

class ChunkReader {
public:
    explicit ChunkReader(const Bytes& body) : body_(body) {}
    bool byte(std::uint8_t& value) {
        if (at_ >= body_.size()) return false;
        value = body_[at_++];
        return true;
    }
    bool word(std::uint16_t& value) {
        if (body_.size() - at_ < 2) return false;
        value = readU16(body_, at_);
        at_ += 2;
        return true;
    }
    bool atEnd() const { return at_ == body_.size(); }

private:
    const Bytes& body_;
    std::size_t at_ = 0;
};

// COLOR_256: packets of (entries to skip, entries to set, 0 meaning 256),
// each entry three 8-bit components.
std::string playPalette(const Bytes& body, PaletteBytes& palette) {
    ChunkReader reader(body);
    std::uint16_t packets = 0;
    if (!reader.word(packets)) return "colour chunk without a packet count";
    std::size_t entry = 0;
    for (std::uint16_t p = 0; p < packets; ++p) {
        std::uint8_t skip = 0, countByte = 0;
        if (!reader.byte(skip) || !reader.byte(countByte)) return "colour packet cut off";
        entry += skip;
        const std::size_t count = countByte == 0 ? 256 : countByte;
        if (entry + count > 256) return "colour packet past entry 255";
        for (std::size_t i = 0; i < 3 * count; ++i) {
            if (!reader.byte(palette[3 * entry + i])) return "colour packet cut off";
        }
        entry += count;
    }
    return reader.atEnd() ? "" : "colour chunk longer than its packets";
}

// BYTE_RUN: per line a packet count (not trusted), then packets until the
// line is full: c > 0 repeats the next byte c times, c < 0 copies -c bytes.
std::string playByteRun(const Bytes& body, Picture& pixels, std::size_t width, std::size_t height) {
    ChunkReader reader(body);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t ignored = 0;
        if (!reader.byte(ignored)) return "BYTE_RUN ends before line " + std::to_string(y);
        std::size_t x = 0;
        while (x < width) {
            std::uint8_t countByte = 0;
            if (!reader.byte(countByte)) return "BYTE_RUN ends inside line " + std::to_string(y);
            const int count = static_cast<std::int8_t>(countByte);
            if (count == 0) return "BYTE_RUN packet of 0";
            const std::size_t length = static_cast<std::size_t>(count > 0 ? count : -count);
            if (x + length > width) return "BYTE_RUN packet past the end of line " + std::to_string(y);
            std::uint8_t value = 0;
            for (std::size_t i = 0; i < length; ++i) {
                if ((count < 0 || i == 0) && !reader.byte(value)) return "BYTE_RUN packet cut off";
                pixels[y * width + x + i] = value;
            }
            x += length;
        }
    }
    return reader.atEnd() ? "" : "BYTE_RUN body longer than its lines";
}

// DELTA_FLC: the number of coded lines; per line opcode words (11: skip
// -word lines, 10: the line's last pixel, 00: the packet count, which ends
// them), then packets of (pixels to skip, c): c > 0 copies c words, c < 0
// repeats one word -c times.
std::string playDeltaFlc(const Bytes& body, Picture& pixels, std::size_t width, std::size_t height) {
    ChunkReader reader(body);
    std::uint16_t lines = 0;
    if (!reader.word(lines)) return "DELTA_FLC without a line count";
    std::size_t y = 0;
    for (std::uint16_t line = 0; line < lines; ++line) {
        std::uint16_t opcode = 0;
        for (;;) {
            if (!reader.word(opcode)) return "DELTA_FLC ends inside its opcodes";
            const unsigned kind = opcode >> 14;
            if (kind == 0) break;
            if (kind == 1) return "DELTA_FLC opcode 01";
            if (kind == 3) {
                y += static_cast<std::size_t>(-static_cast<std::int16_t>(opcode));
            } else {
                if (y >= height) return "DELTA_FLC last pixel below the picture";
                pixels[y * width + width - 1] = static_cast<std::uint8_t>(opcode & 0xFF);
            }
        }
        if (y >= height) return "DELTA_FLC line below the picture";
        std::size_t x = 0;
        for (std::uint16_t packet = 0; packet < opcode; ++packet) {
            std::uint8_t skip = 0, countByte = 0;
            if (!reader.byte(skip) || !reader.byte(countByte)) return "DELTA_FLC packet cut off";
            x += skip;
            const int count = static_cast<std::int8_t>(countByte);
            const std::size_t words = static_cast<std::size_t>(count > 0 ? count : -count);
            if (x + 2 * words > width) return "DELTA_FLC packet past the end of line " + std::to_string(y);
            std::uint8_t low = 0, high = 0;
            for (std::size_t w = 0; w < words; ++w) {
                if ((count > 0 || w == 0) && (!reader.byte(low) || !reader.byte(high))) return "DELTA_FLC packet cut off";
                pixels[y * width + x] = low;
                pixels[y * width + x + 1] = high;
                x += 2;
            }
        }
        ++y;
    }
    return reader.atEnd() ? "" : "DELTA_FLC body longer than its lines";
}

}  // namespace

Playback play(const Bytes& flc) {
    Playback playback;
    if (flc.size() < 128) {
        playback.error = "no header";
        return playback;
    }
    const std::size_t width = readU16(flc, 8), height = readU16(flc, 10);
    Shown current;
    current.pixels.assign(width * height, 0);
    for (const Frame& frame : framesOf(flc)) {
        const std::string where = "frame " + std::to_string(playback.frames.size()) + ": ";
        for (const Chunk& chunk : frame.chunks) {
            std::string problem;
            switch (chunk.type) {
                case kColour256: problem = playPalette(chunk.body, current.palette); break;
                case kCopy:
                    if (chunk.body.size() != width * height) problem = "COPY body of the wrong size";
                    else current.pixels = chunk.body;
                    break;
                case kByteRun: problem = playByteRun(chunk.body, current.pixels, width, height); break;
                case kDeltaFlc: problem = playDeltaFlc(chunk.body, current.pixels, width, height); break;
                default: problem = "chunk type " + std::to_string(chunk.type);
            }
            if (!problem.empty()) {
                playback.error = where + problem;
                return playback;
            }
        }
        playback.frames.push_back(current);
    }
    return playback;
}

Bytes coloursOf(const Shown& shown) {
    Bytes rgb;
    for (const std::uint8_t value : shown.pixels) {
        rgb.insert(rgb.end(), shown.palette.begin() + 3 * value, shown.palette.begin() + 3 * value + 3);
    }
    return rgb;
}


}  // namespace reelpack::testing
