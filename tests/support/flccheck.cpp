#include "flccheck.h"

namespace reelpack::testing {

namespace {

constexpr std::size_t kFileHeaderSize = 128;
constexpr std::size_t kFrameHeaderSize = 16;
constexpr std::size_t kChunkHeaderSize = 6;
constexpr std::uint16_t kFlcMagic = 0xAF12;
constexpr std::uint16_t kFrameType = 0xF1FA;
constexpr std::uint16_t kColour256 = 4;
constexpr std::uint16_t kDeltaFlc = 7;
constexpr std::uint16_t kByteRun = 15;
constexpr std::uint16_t kCopy = 16;
constexpr std::uint32_t kPaletteChunkSize = 6 + 4 + 768;
// A frame that carries the palette and a COPY body of P bytes is P + 800 long.
constexpr std::uint32_t kPaletteFrameOverhead = 800;
constexpr std::uint32_t kWidestCountedLine = 255 * 128;
constexpr std::size_t kLeastPortableChunk = 10;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A body being read: every take is checked against its end.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}
    bool take(std::size_t count) {
        if (count > body_.size() - at_) return false;
        at_ += count;
        return true;
    }
    bool byte(std::uint8_t& value) {
        if (at_ >= body_.size()) return false;
        value = body_[at_++];
        return true;
    }
    bool word(std::uint16_t& value) {
        if (body_.size() - at_ < 2) return false;
        value = le16(body_.data() + at_);
        at_ += 2;
        return true;
    }
    bool atEnd() const { return at_ == body_.size(); }

private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
};

// BYTE_RUN: per line a packet-count byte (0 stands for more than 255), then
// packets until the line is full: a signed count c, then one byte repeated c
// times (c > 0) or -c bytes as they stand (c < 0).  Players that read a line
// by its count byte need it true; in the portable form every line that can
// keeps to 255 packets (255 literals of 128 pixels cover 32640).
std::string checkByteRun(std::span<const std::uint8_t> body, std::uint32_t width, std::uint32_t height,
                         bool portable) {
    BodyReader reader(body);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t packetCount = 0;
        if (!reader.byte(packetCount)) return "BYTE_RUN body ends before line " + std::to_string(y);
        std::uint32_t packets = 0;
        std::uint32_t x = 0;
        for (; x < width; ++packets) {
            std::uint8_t countByte = 0;
            if (!reader.byte(countByte)) return "BYTE_RUN body ends inside line " + std::to_string(y);
            const int count = static_cast<std::int8_t>(countByte);
            if (count == 0) return "BYTE_RUN packet of count 0 in line " + std::to_string(y);
            const std::uint32_t pixels = static_cast<std::uint32_t>(count > 0 ? count : -count);
            if (!reader.take(count > 0 ? 1 : pixels)) return "BYTE_RUN packet cut off in line " + std::to_string(y);
            if (pixels > width - x) return "BYTE_RUN packet runs past the end of line " + std::to_string(y);
            x += pixels;
        }
        if (packetCount != (packets > 255 ? 0 : packets)) {
            return "BYTE_RUN line " + std::to_string(y) + " has " + std::to_string(packets) +
                   " packets, its count byte says " + std::to_string(packetCount);
        }
        if (portable && packets > 255 && width <= kWidestCountedLine) {
            return "BYTE_RUN line " + std::to_string(y) + " has more than 255 packets";
        }
    }
    if (!reader.atEnd()) return "BYTE_RUN body longer than its lines";
    return {};
}

// DELTA_FLC: a count of coded lines, then per line its opcode words (line
// skips, the last pixel of an odd width) up to the packet count, then packets
// of a column skip byte and a signed word count.
std::string checkDeltaFlc(std::span<const std::uint8_t> body, std::uint32_t width, std::uint32_t height) {
    BodyReader reader(body);
    std::uint16_t lineCount = 0;
    if (!reader.word(lineCount)) return "DELTA_FLC body has no line count";
    std::uint64_t y = 0;
    for (std::uint32_t coded = 0; coded < lineCount; ++coded) {
        std::uint16_t opcode = 0;
        for (;;) {
            if (!reader.word(opcode)) return "DELTA_FLC body ends inside its opcodes";
            const unsigned kind = opcode >> 14;
            if (kind == 0) break;
            if (kind == 1) return "DELTA_FLC opcode of the undefined kind 01";
            if (kind == 3) {
                y += static_cast<std::uint32_t>(-static_cast<std::int16_t>(opcode));
                if (y >= height) return "DELTA_FLC line skip past the last line";
            } else if (width % 2 == 0) {
                return "DELTA_FLC last-pixel opcode in a picture of even width";
            }
        }
        if (y >= height) return "DELTA_FLC line past the last line";
        std::uint64_t x = 0;
        for (std::uint16_t packet = 0; packet < opcode; ++packet) {
            std::uint8_t skip = 0;
            std::uint8_t countByte = 0;
            if (!reader.byte(skip) || !reader.byte(countByte)) return "DELTA_FLC packet cut off";
            x += skip;
            const int count = static_cast<std::int8_t>(countByte);
            const std::uint64_t words = static_cast<std::uint64_t>(count > 0 ? count : -count);
            if (!reader.take(count >= 0 ? 2 * words : 2)) return "DELTA_FLC packet data cut off";
            x += 2 * words;
            if (x > width) return "DELTA_FLC packet runs past the end of line " + std::to_string(y);
        }
        ++y;
    }
    if (!reader.atEnd()) return "DELTA_FLC body longer than its lines";
    return {};
}

// A picture chunk in the portable form ("-delta", whose finished header has
// the flags 3) is never COPY, which some players cannot show, and is 10
// bytes at least, which some players read of every chunk (a picture of one
// pixel has no coding that long).
std::string checkPictureChunk(std::uint16_t type, std::span<const std::uint8_t> body, std::uint32_t width,
                              std::uint32_t height, bool portable) {
    if (portable && type == kCopy) return "COPY chunk in the portable form";
    if (portable && body.size() + kChunkHeaderSize < kLeastPortableChunk && static_cast<std::uint64_t>(width) * height > 1) {
        return "picture chunk of " + std::to_string(body.size() + kChunkHeaderSize) + " bytes in the portable form";
    }
    switch (type) {
        case kCopy:
            if (body.size() != static_cast<std::uint64_t>(width) * height) return "COPY body is not width x height bytes";
            return {};
        case kByteRun: return checkByteRun(body, width, height, portable);
        case kDeltaFlc: return checkDeltaFlc(body, width, height);
        default: return "chunk of unknown type " + std::to_string(type);
    }
}

std::string checkPaletteChunk(std::span<const std::uint8_t> body) {
    if (body.size() + kChunkHeaderSize != kPaletteChunkSize) return "palette chunk is not 778 bytes";
    if (le16(body.data()) != 1 || body[2] != 0 || body[3] != 0) return "palette chunk is not one packet of 256";
    return {};
}

// One frame at `offset`; sets `length` to its size.
std::string checkFrame(std::span<const std::uint8_t> file, std::size_t offset, std::uint32_t frameNumber,
                       std::uint32_t width, std::uint32_t height, bool portable, std::uint32_t& length) {
    const std::string where = "frame " + std::to_string(frameNumber) + ": ";
    if (file.size() - offset < kFrameHeaderSize) return where + "header cut off";
    const std::uint8_t* head = file.data() + offset;
    length = le32(head);
    if (le16(head + 4) != kFrameType) return where + "type is not 0xF1FA";
    if (length < kFrameHeaderSize || length > file.size() - offset) return where + "size runs past the file";
    const std::uint16_t chunkCount = le16(head + 6);
    std::size_t at = offset + kFrameHeaderSize;
    const std::size_t end = offset + length;
    std::uint32_t pictures = 0;
    std::uint32_t palettes = 0;
    for (std::uint16_t chunk = 0; chunk < chunkCount; ++chunk) {
        if (end - at < kChunkHeaderSize) return where + "chunk header cut off";
        const std::uint32_t chunkSize = le32(file.data() + at);
        const std::uint16_t type = le16(file.data() + at + 4);
        if (chunkSize < kChunkHeaderSize || chunkSize > end - at) return where + "chunk size runs past the frame";
        const auto body = file.subspan(at + kChunkHeaderSize, chunkSize - kChunkHeaderSize);
        std::string problem;
        if (type == kColour256) {
            ++palettes;
            problem = checkPaletteChunk(body);
        } else {
            ++pictures;
            problem = checkPictureChunk(type, body, width, height, portable);
        }
        if (!problem.empty()) return where + problem;
        at += chunkSize;
    }
    if (at != end) return where + "chunks do not add up to the frame size";
    if (pictures != 1) return where + std::to_string(pictures) + " picture chunks, not 1";
    if (palettes > 1) return where + "more than one palette";
    if (frameNumber == 0 && palettes == 0) return where + "frame 0 carries no palette";
    return {};
}

}  // namespace

FlcReport checkFlcFile(std::span<const std::uint8_t> file) {
    FlcReport report;
    if (file.size() < kFileHeaderSize) {
        report.problem = "file shorter than its 128-byte header";
        return report;
    }
    const std::uint8_t* header = file.data();
    report.width = le16(header + 8);
    report.height = le16(header + 10);
    const std::uint32_t frames = le16(header + 6);
    if (le16(header + 4) != kFlcMagic) report.problem = "magic is not 0xAF12";
    else if (le16(header + 12) != 8) report.problem = "depth is not 8";
    else if (report.width == 0 || report.height == 0) report.problem = "picture has no pixels";
    if (!report.ok()) return report;

    // The size field is either the file's length or, when the header was
    // written once before the frames, the estimate of a file whose every
    // frame carries the palette and a COPY body (32-bit arithmetic).
    const std::uint32_t pixels = static_cast<std::uint32_t>(report.width) * report.height;
    const std::uint32_t estimate = (frames + 1) * (pixels + kPaletteFrameOverhead) + kFileHeaderSize;
    const std::uint32_t sizeField = le32(header);
    if (sizeField != file.size() && sizeField != estimate) {
        report.problem = "header size " + std::to_string(sizeField) + " is neither the file length " +
                         std::to_string(file.size()) + " nor the estimate " + std::to_string(estimate);
        return report;
    }

    const bool portable = le16(header + 14) == 3;
    std::size_t offset = kFileHeaderSize;
    std::size_t secondFrame = 0;
    while (offset < file.size()) {
        if (report.frameCount == 1) secondFrame = offset;
        if (report.frameCount > frames) {
            report.problem = "more frames than the header's count and the ring frame";
            return report;
        }
        std::uint32_t length = 0;
        report.problem = checkFrame(file, offset, report.frameCount, report.width, report.height, portable, length);
        if (!report.ok()) return report;
        offset += length;
        ++report.frameCount;
    }
    if (report.frameCount != frames + 1) {
        report.problem = std::to_string(report.frameCount) + " frames, not the header's " +
                         std::to_string(frames) + " and the ring frame";
        return report;
    }
    // A header rewritten once the file was complete ("finished" and "looped")
    // carries the real length and the offsets of frames 0 and 1.
    if (le16(header + 14) == 3 &&
        (sizeField != file.size() || le32(header + 80) != kFileHeaderSize || le32(header + 84) != secondFrame)) {
        report.problem = "finished header does not point at frames 0 and 1 or give the length";
    }
    return report;
}

}  // namespace reelpack::testing
