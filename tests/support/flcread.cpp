#include "flcread.h"

#include <algorithm>

#include "io/filelayer.h"

namespace reelpack::testing {

namespace {

FlcHeader headerOf(const std::uint8_t* bytes) {
    FlcHeader header;
    header.size = getLe32(bytes);
    header.magic = getLe16(bytes + 4);
    header.frameCount = getLe16(bytes + 6);
    header.width = getLe16(bytes + 8);
    header.height = getLe16(bytes + 10);
    header.depth = getLe16(bytes + 12);
    header.flags = getLe16(bytes + 14);
    header.speed = getLe16(bytes + 16);
    header.frame0Offset = getLe32(bytes + 80);
    header.frame1Offset = getLe32(bytes + 84);
    return header;
}

// One frame at `offset`, its chunks included; empty when it holds together.
std::string readFrame(ByteView file, std::size_t offset, FramePlace& frame) {
    if (file.size() - offset < kFrameHeaderSize) return "header cut off";
    const std::uint8_t* head = file.data() + offset;
    frame.offset = offset;
    frame.size = getLe32(head);
    if (getLe16(head + 4) != kFrameType) return "type is not 0xF1FA";
    if (frame.size < kFrameHeaderSize || frame.size > file.size() - offset) return "size runs past the file";
    frame.chunkCount = getLe16(head + 6);
    const std::size_t end = offset + frame.size;
    std::size_t at = offset + kFrameHeaderSize;
    for (std::uint16_t c = 0; c < frame.chunkCount; ++c) {
        if (end - at < kChunkHeaderSize) return "chunk header cut off";
        ChunkPlace chunk;
        chunk.offset = at;
        chunk.size = getLe32(file.data() + at);
        chunk.type = getLe16(file.data() + at + 4);
        if (chunk.size < kChunkHeaderSize || chunk.size > end - at) return "chunk size runs past the frame";
        chunk.body = file.subspan(at + kChunkHeaderSize, chunk.size - kChunkHeaderSize);
        frame.chunks.push_back(chunk);
        at += chunk.size;
    }
    if (at != end) return "chunks do not add up to the frame size";
    return {};
}

// A body being read: every take is checked against its end.
class BodyReader {
public:
    explicit BodyReader(ByteView body) : body_(body) {}
    bool byte(std::uint8_t& value) {
        if (at_ >= body_.size()) return false;
        value = body_[at_++];
        return true;
    }
    bool word(std::uint16_t& value) {
        if (body_.size() - at_ < 2) return false;
        value = getLe16(body_.data() + at_);
        at_ += 2;
        return true;
    }
    // The next `count` bytes, or null when fewer are left.
    const std::uint8_t* take(std::size_t count) {
        if (count > body_.size() - at_) return nullptr;
        const std::uint8_t* taken = body_.data() + at_;
        at_ += count;
        return taken;
    }
    bool atEnd() const { return at_ == body_.size(); }
    // Only zero bytes are left.
    bool onlyZerosLeft() const {
        return std::all_of(body_.begin() + static_cast<std::ptrdiff_t>(at_), body_.end(),
                           [](std::uint8_t byte) { return byte == 0; });
    }
    std::size_t size() const { return body_.size(); }
    std::size_t left() const { return body_.size() - at_; }

private:
    ByteView body_;
    std::size_t at_ = 0;
};

std::string inLine(const char* what, std::size_t y) { return std::string(what) + " in line " + std::to_string(y); }

}  // namespace

FlcLayout readFlc(ByteView file) {
    FlcLayout layout;
    if (file.size() < kFlcHeaderSize) {
        layout.problem = "file shorter than its 128-byte header";
        return layout;
    }
    layout.header = headerOf(file.data());
    for (std::size_t offset = kFlcHeaderSize; offset < file.size();) {
        FramePlace frame;
        const std::string problem = readFrame(file, offset, frame);
        if (!problem.empty()) {
            layout.problem = "frame " + std::to_string(layout.frames.size()) + ": " + problem;
            break;
        }
        offset += frame.size;
        layout.frames.push_back(std::move(frame));
    }
    return layout;
}

std::string walkByteRun(ByteView body, std::size_t width, std::size_t height, std::uint8_t* pixels,
                        std::vector<ByteRunLine>* lines) {
    BodyReader reader(body);
    for (std::size_t y = 0; y < height; ++y) {
        ByteRunLine line;
        if (!reader.byte(line.countByte)) return inLine("BYTE_RUN body ends", y);
        for (std::size_t x = 0; x < width; ++line.packets) {
            std::uint8_t countByte = 0;
            if (!reader.byte(countByte)) return inLine("BYTE_RUN body ends", y);
            const int count = static_cast<std::int8_t>(countByte);
            if (count == 0) return inLine("BYTE_RUN packet of count 0", y);
            const std::size_t length = static_cast<std::size_t>(count > 0 ? count : -count);
            if (length > width - x) return inLine("BYTE_RUN packet runs past the end", y);
            const std::uint8_t* data = reader.take(count > 0 ? 1 : length);
            if (data == nullptr) return inLine("BYTE_RUN packet cut off", y);
            std::uint8_t* out = pixels == nullptr ? nullptr : pixels + y * width + x;
            if (count > 0) {
                if (out != nullptr) std::fill(out, out + length, *data);
                ++line.repeats;
                line.longestRepeat = std::max(line.longestRepeat, count);
            } else {
                if (out != nullptr) std::copy(data, data + length, out);
                ++line.literals;
            }
            x += length;
        }
        if (lines != nullptr) lines->push_back(line);
    }
    // A body of a picture of a pixel or two is padded with zeros to 4 bytes,
    // so that its chunk has the 10 bytes Pillow reads.
    // A "-delta" body of odd length is followed by one zero byte, so that
    // its chunk's size is even.
    if (reader.atEnd() || (reader.size() <= 4 && reader.onlyZerosLeft())) return "";
    if (reader.size() % 2 == 0 && reader.left() == 1 && reader.onlyZerosLeft()) return "";
    return "BYTE_RUN body longer than its lines";
}

std::string countByteProblem(const std::vector<ByteRunLine>& lines) {
    for (std::size_t y = 0; y < lines.size(); ++y) {
        if (!lines[y].counted()) {
            return "BYTE_RUN line " + std::to_string(y) + " has " + std::to_string(lines[y].packets) +
                   " packets, its count byte says " + std::to_string(lines[y].countByte);
        }
    }
    return {};
}

std::string walkDeltaFlc(ByteView body, std::size_t width, std::size_t height, std::uint8_t* pixels,
                         bool* wordAligned) {
    BodyReader reader(body);
    std::uint16_t lineCount = 0;
    if (!reader.word(lineCount)) return "DELTA_FLC body has no line count";
    std::uint64_t y = 0;
    for (std::uint16_t coded = 0; coded < lineCount; ++coded) {
        std::uint16_t opcode = 0;
        for (;;) {
            if (!reader.word(opcode)) return "DELTA_FLC body ends inside its opcodes";
            const unsigned kind = opcode >> 14;
            if (kind == 0) break;
            if (kind == 1) return "DELTA_FLC opcode of the undefined kind 01";
            if (kind == 3) {
                y += static_cast<std::uint32_t>(-static_cast<std::int16_t>(opcode));
                if (y >= height) return "DELTA_FLC line skip past the last line";
            } else {
                if (width % 2 == 0) return "DELTA_FLC last-pixel opcode in a picture of even width";
                if (y >= height) return "DELTA_FLC last pixel below the picture";
                if (pixels != nullptr) pixels[y * width + width - 1] = static_cast<std::uint8_t>(opcode & 0xFF);
            }
        }
        if (y >= height) return "DELTA_FLC line past the last line";
        std::uint8_t* row = pixels == nullptr ? nullptr : pixels + y * width;
        std::uint64_t x = 0;
        for (std::uint16_t packet = 0; packet < opcode; ++packet) {
            std::uint8_t skip = 0;
            std::uint8_t countByte = 0;
            if (!reader.byte(skip) || !reader.byte(countByte)) return "DELTA_FLC packet cut off";
            x += skip;
            if (x % 2 != 0 && wordAligned != nullptr) *wordAligned = false;
            const int count = static_cast<std::int8_t>(countByte);
            const std::uint64_t words = static_cast<std::uint64_t>(count > 0 ? count : -count);
            const std::uint8_t* data = reader.take(count >= 0 ? 2 * words : 2);
            if (data == nullptr) return "DELTA_FLC packet data cut off";
            if (x + 2 * words > width) return "DELTA_FLC packet runs past the end of line " + std::to_string(y);
            if (row != nullptr) {
                for (std::uint64_t w = 0; w < words; ++w) {
                    const std::uint8_t* pair = count >= 0 ? data + 2 * w : data;
                    row[x + 2 * w] = pair[0];
                    row[x + 2 * w + 1] = pair[1];
                }
            }
            x += 2 * words;
        }
        ++y;
    }
    return reader.atEnd() ? "" : "DELTA_FLC body longer than its lines";
}

std::string walkPalette(ByteView body, std::uint8_t* palette) {
    BodyReader reader(body);
    std::uint16_t packets = 0;
    if (!reader.word(packets)) return "colour chunk without a packet count";
    std::size_t entry = 0;
    for (std::uint16_t p = 0; p < packets; ++p) {
        std::uint8_t skip = 0;
        std::uint8_t countByte = 0;
        if (!reader.byte(skip) || !reader.byte(countByte)) return "colour packet cut off";
        entry += skip;
        const std::size_t count = countByte == 0 ? 256 : countByte;
        if (entry + count > 256) return "colour packet past entry 255";
        const std::uint8_t* colours = reader.take(3 * count);
        if (colours == nullptr) return "colour packet cut off";
        if (palette != nullptr) std::copy(colours, colours + 3 * count, palette + 3 * entry);
        entry += count;
    }
    return reader.atEnd() ? "" : "colour chunk longer than its packets";
}

}  // namespace reelpack::testing
