#include "flccheck.h"

#include <vector>

#include "io/filelayer.h"
#include "flcread.h"

namespace reelpack::testing {

namespace {

constexpr std::uint32_t kPaletteChunkSize = 6 + 4 + 768;
// A frame that carries the palette and a COPY body of P bytes is P + 800 long.
constexpr std::uint32_t kPaletteFrameOverhead = 800;
constexpr std::uint32_t kWidestCountedLine = 255 * 128;
constexpr std::size_t kLeastPortableChunk = 10;

// BYTE_RUN: players that read a line by its count byte need it true; in the
// portable form every line that can keeps to 255 packets (255 literals of
// 128 pixels cover 32640).
std::string checkByteRun(ByteView body, std::uint32_t width, std::uint32_t height, bool portable) {
    std::vector<ByteRunLine> lines;
    std::string problem = walkByteRun(body, width, height, nullptr, &lines);
    if (problem.empty()) problem = countByteProblem(lines);
    if (!problem.empty()) return problem;
    for (std::size_t y = 0; y < lines.size(); ++y) {
        if (portable && lines[y].packets > 255 && width <= kWidestCountedLine) {
            return "BYTE_RUN line " + std::to_string(y) + " has more than 255 packets";
        }
    }
    return {};
}

// A picture chunk in the portable form ("-delta", whose finished header has
// the flags 3) is never COPY, which some players cannot show, and is 10
// bytes at least, which some players read of every chunk (a picture of one
// pixel has no coding that long).
std::string checkPictureChunk(const ChunkPlace& chunk, std::uint32_t width, std::uint32_t height, bool portable) {
    if (portable && chunk.type == kCopy) return "COPY chunk in the portable form";
    if (portable && chunk.size < kLeastPortableChunk && static_cast<std::uint64_t>(width) * height > 1) {
        return "picture chunk of " + std::to_string(chunk.size) + " bytes in the portable form";
    }
    switch (chunk.type) {
        case kCopy:
            if (chunk.body.size() != static_cast<std::uint64_t>(width) * height) return "COPY body is not width x height bytes";
            return {};
        case kByteRun: return checkByteRun(chunk.body, width, height, portable);
        case kDeltaFlc: return walkDeltaFlc(chunk.body, width, height, nullptr);
        default: return "chunk of unknown type " + std::to_string(chunk.type);
    }
}

std::string checkPaletteChunk(const ChunkPlace& chunk) {
    if (chunk.size != kPaletteChunkSize) return "palette chunk is not 778 bytes";
    if (getLe16(chunk.body.data()) != 1 || chunk.body[2] != 0 || chunk.body[3] != 0) return "palette chunk is not one packet of 256";
    return walkPalette(chunk.body, nullptr);
}

// What a frame that holds together carries: one picture that decodes, at
// most one palette, and the palette in frame 0.
std::string checkFrame(const FramePlace& frame, std::uint32_t frameNumber, std::uint32_t width, std::uint32_t height,
                       bool portable) {
    const std::string where = "frame " + std::to_string(frameNumber) + ": ";
    std::uint32_t pictures = 0;
    std::uint32_t palettes = 0;
    for (const ChunkPlace& chunk : frame.chunks) {
        std::string problem;
        if (chunk.type == kColour256) {
            ++palettes;
            problem = checkPaletteChunk(chunk);
        } else {
            ++pictures;
            problem = checkPictureChunk(chunk, width, height, portable);
        }
        if (!problem.empty()) return where + problem;
    }
    if (pictures != 1) return where + std::to_string(pictures) + " picture chunks, not 1";
    if (palettes > 1) return where + "more than one palette";
    if (frameNumber == 0 && palettes == 0) return where + "frame 0 carries no palette";
    return {};
}

}  // namespace

FlcReport checkFlcFile(std::span<const std::uint8_t> file) {
    FlcReport report;
    const FlcLayout layout = readFlc(file);
    if (file.size() < kFlcHeaderSize) {
        report.problem = layout.problem;
        return report;
    }
    const FlcHeader& header = layout.header;
    report.width = header.width;
    report.height = header.height;
    if (header.magic != kFlcMagic) report.problem = "magic is not 0xAF12";
    else if (header.depth != 8) report.problem = "depth is not 8";
    else if (report.width == 0 || report.height == 0) report.problem = "picture has no pixels";
    if (!report.ok()) return report;

    // The size field is either the file's length or, when the header was
    // written once before the frames, the estimate of a file whose every
    // frame carries the palette and a COPY body (32-bit arithmetic).
    const std::uint32_t frames = header.frameCount;
    const std::uint32_t pixels = static_cast<std::uint32_t>(report.width) * report.height;
    const std::uint32_t estimate = (frames + 1) * (pixels + kPaletteFrameOverhead) + kFlcHeaderSize;
    if (header.size != file.size() && header.size != estimate) {
        report.problem = "header size " + std::to_string(header.size) + " is neither the file length " +
                         std::to_string(file.size()) + " nor the estimate " + std::to_string(estimate);
        return report;
    }

    const bool portable = header.flags == 3;
    for (const FramePlace& frame : layout.frames) {
        if (report.frameCount > frames) {
            report.problem = "more frames than the header's count and the ring frame";
            return report;
        }
        report.problem = checkFrame(frame, report.frameCount, report.width, report.height, portable);
        if (!report.ok()) return report;
        ++report.frameCount;
    }
    if (!layout.ok()) {
        report.problem = layout.problem;
        return report;
    }
    if (report.frameCount != frames + 1) {
        report.problem = std::to_string(report.frameCount) + " frames, not the header's " +
                         std::to_string(frames) + " and the ring frame";
        return report;
    }
    // A header rewritten once the file was complete ("finished" and "looped")
    // carries the real length and the offsets of frames 0 and 1.
    const std::size_t secondFrame = layout.frames.size() > 1 ? layout.frames[1].offset : 0;
    if (header.flags == 3 &&
        (header.size != file.size() || header.frame0Offset != kFlcHeaderSize || header.frame1Offset != secondFrame)) {
        report.problem = "finished header does not point at frames 0 and 1 or give the length";
    }
    return report;
}

}  // namespace reelpack::testing
