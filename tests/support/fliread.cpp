// The strict FLI reader: header, frames, chunks and the four chunk bodies.
#include "fliread.h"

#include <algorithm>

namespace reelpack::testing {

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kFrameHeaderSize = 16;
constexpr std::size_t kChunkHeaderSize = 6;
constexpr std::size_t kWidth = 320, kHeight = 200;
constexpr std::uint16_t kMagic = 0xAF11, kFrameType = 0xF1FA;
constexpr std::uint16_t kColour64 = 11, kDeltaFli = 12, kByteRun = 15, kCopy = 16;
constexpr std::size_t kColour64Size = 778;
constexpr std::size_t kFrameLimit = 65536;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t{le16(p)} | std::uint32_t{le16(p + 2)} << 16; }

// Bytes of a chunk body read in order, never past their end.
class Body {
public:
    explicit Body(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool byte(std::uint8_t& value) {
        if (at_ >= bytes_.size()) return false;
        value = bytes_[at_++];
        return true;
    }
    bool word(std::uint16_t& value) {
        if (bytes_.size() - at_ < 2) return false;
        value = le16(bytes_.data() + at_);
        at_ += 2;
        return true;
    }
    const std::uint8_t* take(std::size_t count) {
        if (bytes_.size() - at_ < count) return nullptr;
        const std::uint8_t* start = bytes_.data() + at_;
        at_ += count;
        return start;
    }
    // What is left is the pad a body of odd length takes: one zero byte, or
    // nothing after a body of even length.
    std::string padProblem(const char* what) const {
        const std::size_t left = bytes_.size() - at_;
        if (left == at_ % 2 && (left == 0 || bytes_[at_] == 0)) return "";
        return std::string(what) + " body of " + std::to_string(at_) + " bytes is followed by " +
               std::to_string(left) + " bytes";
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::string colour64(std::span<const std::uint8_t> body, std::array<std::uint8_t, 768>& palette) {
    if (body.size() + kChunkHeaderSize != kColour64Size) {
        return "COLOR_64 chunk of " + std::to_string(body.size() + kChunkHeaderSize) + " bytes, not 778";
    }
    if (le16(body.data()) != 1 || body[2] != 0 || body[3] != 0) {
        return "COLOR_64 chunk is not one packet of all 256 entries";
    }
    for (std::size_t i = 0; i < 768; ++i) {
        if (body[4 + i] > 63) return "COLOR_64 value " + std::to_string(body[4 + i]) + " above 63";
        palette[i] = body[4 + i];
    }
    return "";
}

std::string byteRun(std::span<const std::uint8_t> bytes, std::uint8_t* picture) {
    Body body(bytes);
    for (std::size_t y = 0; y < kHeight; ++y) {
        const std::string line = " in line " + std::to_string(y);
        std::uint8_t countByte = 0;
        if (!body.byte(countByte)) return "BYTE_RUN body ends" + line;
        std::size_t x = 0, packets = 0;
        while (x < kWidth) {
            std::uint8_t sizeByte = 0;
            if (!body.byte(sizeByte)) return "BYTE_RUN body ends" + line;
            const int size = static_cast<std::int8_t>(sizeByte);
            if (size == 0) return "BYTE_RUN packet of size 0" + line;
            const std::size_t length = static_cast<std::size_t>(size < 0 ? -size : size);
            if (length > kWidth - x) return "BYTE_RUN packet runs past the line's end" + line;
            const std::uint8_t* data = body.take(size > 0 ? 1 : length);
            if (data == nullptr) return "BYTE_RUN packet cut off" + line;
            for (std::size_t i = 0; i < length; ++i) picture[y * kWidth + x + i] = size > 0 ? data[0] : data[i];
            x += length;
            ++packets;
        }
        if (packets != countByte) {
            return "BYTE_RUN count byte " + std::to_string(countByte) + " for " + std::to_string(packets) +
                   " packets" + line;
        }
    }
    return body.padProblem("BYTE_RUN");
}

}  // namespace

std::string walkDeltaFli(std::span<const std::uint8_t> bytes, std::uint8_t* picture) {
    Body body(bytes);
    std::uint16_t firstLine = 0, lineCount = 0;
    if (!body.word(firstLine) || !body.word(lineCount)) return "DELTA_FLI body ends in its head";
    if (std::size_t{firstLine} + lineCount > kHeight) return "DELTA_FLI lines run past the picture";
    for (std::size_t y = firstLine; y < std::size_t{firstLine} + lineCount; ++y) {
        const std::string line = " in line " + std::to_string(y);
        std::uint8_t packets = 0;
        if (!body.byte(packets)) return "DELTA_FLI body ends" + line;
        std::size_t x = 0;
        for (std::size_t p = 0; p < packets; ++p) {
            std::uint8_t skip = 0, sizeByte = 0;
            if (!body.byte(skip) || !body.byte(sizeByte)) return "DELTA_FLI body ends" + line;
            const int size = static_cast<std::int8_t>(sizeByte);
            if (size == 0) return "DELTA_FLI packet of size 0" + line;
            const std::size_t length = static_cast<std::size_t>(size < 0 ? -size : size);
            x += skip;
            if (x > kWidth || length > kWidth - x) return "DELTA_FLI packet runs past the line's end" + line;
            const std::uint8_t* data = body.take(size > 0 ? length : 1);
            if (data == nullptr) return "DELTA_FLI packet cut off" + line;
            for (std::size_t i = 0; i < length; ++i) picture[y * kWidth + x + i] = size > 0 ? data[i] : data[0];
            x += length;
        }
    }
    return body.padProblem("DELTA_FLI");
}

namespace {

std::string deltaFli(std::span<const std::uint8_t> bytes, std::uint8_t* picture) { return walkDeltaFli(bytes, picture); }

std::string header(std::span<const std::uint8_t> file, FliFile& fli) {
    if (file.size() < kHeaderSize) return "shorter than its header";
    const std::uint8_t* h = file.data();
    if (le32(h) != file.size()) {
        return "header size " + std::to_string(le32(h)) + " is not the file's length " + std::to_string(file.size());
    }
    if (le16(h + 4) != kMagic) return "magic is not 0xAF11";
    fli.frameCount = le16(h + 6);
    fli.speed = le16(h + 16);
    if (fli.frameCount == 0) return "frame count 0";
    if (le16(h + 8) != kWidth || le16(h + 10) != kHeight) return "picture is not 320 x 200";
    if (le16(h + 12) != 8) return "depth is not 8";
    if (le16(h + 14) != 3) return "flags are not 3";
    if (fli.speed == 0) return "speed 0";
    for (std::size_t i = 18; i < kHeaderSize; ++i) {
        if (h[i] != 0) return "header byte " + std::to_string(i) + " is not 0";
    }
    return "";
}

// One frame's header and chunks; its pictures applied to `picture`.
std::string frame(std::span<const std::uint8_t> file, std::size_t offset, std::size_t number, FliFrame& read,
                  std::vector<std::uint8_t>& picture, std::array<std::uint8_t, 768>& palette) {
    if (file.size() - offset < kFrameHeaderSize) return "header cut off";
    const std::uint8_t* h = file.data() + offset;
    read.offset = offset;
    read.size = le32(h);
    if (read.size >= kFrameLimit) return "frame of " + std::to_string(read.size) + " bytes, 64 KiB or more";
    if (read.size < kFrameHeaderSize || read.size > file.size() - offset) return "size runs past the file";
    if (le16(h + 4) != kFrameType) return "type is not 0xF1FA";
    for (std::size_t i = 8; i < kFrameHeaderSize; ++i) {
        if (h[i] != 0) return "reserved byte " + std::to_string(i) + " is not 0";
    }
    const std::uint16_t chunkCount = le16(h + 6);
    std::size_t at = offset + kFrameHeaderSize;
    const std::size_t end = offset + read.size;
    bool pictureSeen = false;
    while (at < end) {
        if (end - at < kChunkHeaderSize) return "chunk header past the frame";
        const std::uint32_t size = le32(file.data() + at);
        const std::uint16_t type = le16(file.data() + at + 4);
        if (size < kChunkHeaderSize || size > end - at) return "chunk runs past the frame";
        if (size % 2 != 0) return "chunk of odd size " + std::to_string(size);
        const std::span<const std::uint8_t> body = file.subspan(at + kChunkHeaderSize, size - kChunkHeaderSize);
        const std::size_t index = read.chunkTypes.size();
        read.chunkTypes.push_back(type);
        std::string problem;
        if (type == kColour64) {
            if (index != 0) return "COLOR_64 after the picture chunk";
            std::array<std::uint8_t, 768> before = palette;
            problem = colour64(body, palette);
            if (problem.empty() && number > 0 && palette == before) problem = "COLOR_64 that changes nothing";
        } else if (pictureSeen) {
            problem = "a second picture chunk";
        } else if (index == 1 || (index == 0 && number > 0)) {
            pictureSeen = true;
            if (type == kByteRun) problem = byteRun(body, picture.data());
            else if (type == kCopy) {
                if (body.size() != kFliPixels) return "FLI_COPY of " + std::to_string(body.size()) + " bytes";
                std::copy(body.begin(), body.end(), picture.begin());
            } else if (type == kDeltaFli && number > 0) {
                problem = deltaFli(body, picture.data());
            } else {
                problem = "chunk type " + std::to_string(type) + " where the picture stands";
            }
        } else {
            problem = "chunk type " + std::to_string(type) + " in chunk " + std::to_string(index);
        }
        if (!problem.empty()) return problem;
        at += size;
    }
    if (read.chunkTypes.size() != chunkCount) {
        return "chunk count " + std::to_string(chunkCount) + " for " + std::to_string(read.chunkTypes.size()) +
               " chunks";
    }
    const bool paletteFirst = !read.chunkTypes.empty() && read.chunkTypes[0] == kColour64;
    if (number == 0 && (read.chunkTypes.size() != 2 || !paletteFirst)) {
        return "frame 0 is not a COLOR_64 chunk and a picture";
    }
    if (read.chunkTypes.empty() || read.chunkTypes.back() == kColour64) return "no picture chunk";
    read.picture = picture;
    read.palette = palette;
    return "";
}

}  // namespace

FliFile readFliStrictly(std::span<const std::uint8_t> file) {
    FliFile fli;
    fli.problem = header(file, fli);
    if (!fli.ok()) return fli;
    std::vector<std::uint8_t> picture(kFliPixels, 0);
    std::array<std::uint8_t, 768> palette{};
    std::size_t offset = kHeaderSize;
    for (std::size_t k = 0; k <= fli.frameCount; ++k) {
        FliFrame read;
        const std::string problem = frame(file, offset, k, read, picture, palette);
        if (!problem.empty()) {
            fli.problem = "frame " + std::to_string(k) + ": " + problem;
            return fli;
        }
        offset += read.size;
        fli.frames.push_back(std::move(read));
    }
    if (offset != file.size()) {
        fli.problem = "bytes after the ring frame: " + std::to_string(file.size() - offset);
    } else if (fli.frames.back().picture != fli.frames[0].picture || fli.frames.back().palette != fli.frames[0].palette) {
        fli.problem = "the ring frame does not show frame 0";
    }
    return fli;
}

std::vector<std::uint8_t> fliFrameColours(const FliFile& fli, std::size_t k, std::uint8_t (*widen)(std::uint8_t)) {
    const FliFrame& frame = fli.frames.at(k);
    std::vector<std::uint8_t> colours(kFliPixels * 3);
    for (std::size_t i = 0; i < kFliPixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) colours[3 * i + c] = widen(frame.palette[3 * frame.picture[i] + c]);
    }
    return colours;
}

std::uint8_t widenAsFfmpeg(std::uint8_t value) { return static_cast<std::uint8_t>(value << 2 | value >> 4); }
std::uint8_t widenByShift(std::uint8_t value) { return static_cast<std::uint8_t>(value << 2); }
std::uint8_t widenExactly(std::uint8_t value) { return static_cast<std::uint8_t>(value * 255 / 63); }

}  // namespace reelpack::testing
