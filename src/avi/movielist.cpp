// The AVI movie list read front to back: the kept stream's frames, its
// palette changes, and the OpenDML parts that continue the list.
#include "avi/movielist.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/byteorder.h"
#include "base/errors.h"

namespace reelpack {

std::string streamNumberText(std::int32_t number) {
    const std::int32_t n = std::clamp(number, 0, 99);
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

MovieListReader::MovieListReader(InputStream& in, const AviHeaders& headers)
    : in_(in),
      end_(headers.movieListEnd),
      endDeclared_(headers.movieListEndDeclared),
      uncompressedId_(FourCC::of(streamNumberText(headers.videoStream) + "db")),
      compressedId_(FourCC::of(streamNumberText(headers.videoStream) + "dc")),
      paletteChangeId_(FourCC::of(streamNumberText(headers.videoStream) + "pc")) {}

struct ChunkHead {
    FourCC id;
    std::uint32_t size = 0;
};

namespace {

// Reads a chunk head; returns the bytes there were (8 for a whole head).
std::size_t readChunkHeadBytes(InputStream& in, ChunkHead& head) {
    std::array<std::uint8_t, 8> image{};
    const std::size_t got = readRecords(in, image.data(), image.size());
    std::memcpy(head.id.bytes.data(), image.data(), 4);
    head.size = getLe32(image.data() + 4);
    return got;
}

bool readChunkHead(InputStream& in, ChunkHead& head) { return readChunkHeadBytes(in, head) == 8; }

bool readListType(InputStream& in, FourCC& type) {
    return readRecords(in, type.bytes.data(), type.bytes.size()) == type.bytes.size();
}

void skipChunk(InputStream& in, std::uint32_t size) {
    skipForward(in, static_cast<std::uint64_t>(size) + (size & 1u));
}

}  // namespace

// A chunk head inside the movie list.  The input ending here is the list's
// end when the list declares no size and the input ends on a chunk's
// boundary; anywhere else the movie was cut short.
bool MovieListReader::readChunkHeadInside(ChunkHead& head) {
    const std::size_t got = readChunkHeadBytes(in_, head);
    if (got == 8) return true;
    if (got > 0 || endDeclared_) ending_ = Ending::BetweenChunks;
    return false;
}

MovieListReader::Chunk MovieListReader::findChunk(std::uint32_t& size) {
    for (;;) {
        if (in_.position() + 8 > end_ && !findNextMovieList()) return Chunk::End;
        ChunkHead head;
        if (!readChunkHeadInside(head)) return Chunk::End;
        if (head.id.is("LIST")) {
            FourCC type;
            if (!readListType(in_, type)) {
                ending_ = Ending::BetweenChunks;
                return Chunk::End;
            }
            continue;
        }
        if (head.id == uncompressedId_ || head.id == compressedId_) {
            size = head.size;
            return Chunk::Frame;
        }
        if (head.id == paletteChangeId_) {
            size = head.size;
            return Chunk::PaletteChange;
        }
        skipChunk(in_, head.size);
    }
}

bool MovieListReader::findFrame(std::uint32_t& size) {
    for (;;) {
        const Chunk chunk = findChunk(size);
        if (chunk == Chunk::End) return false;
        if (chunk == Chunk::Frame) return true;
        skipChunk(in_, size);
    }
}

// Past the end of a movie list: the chunks that follow at the top of the
// "RIFF" part (the index, padding) are passed over up to the next "RIFF"
// "AVIX" part, and inside it up to its "LIST" "movi".
bool MovieListReader::findNextMovieList() {
    // A list's declared end may lie inside the next chunk's head (a lying
    // size): step to it first, never back.
    if (in_.position() < end_) skipForward(in_, end_ - in_.position());
    bool insideExtension = false;
    for (;;) {
        ChunkHead head;
        if (!readChunkHead(in_, head)) return false;
        const bool riff = head.id.is("RIFF");
        if (riff || head.id.is("LIST")) {
            FourCC type;
            if (!readListType(in_, type)) return false;
            if (riff && type.is("AVIX")) {
                insideExtension = true;
                continue;
            }
            if (insideExtension && !riff && type.is("movi")) {
                end_ = in_.position() + (head.size >= 4 ? head.size - 4 : 0);
                endDeclared_ = head.size != kSizeNotDeclared;
                return true;
            }
            skipChunk(in_, head.size >= 4 ? head.size - 4 : 0);
            continue;
        }
        skipChunk(in_, head.size);
    }
}

bool MovieListReader::readFrame(std::uint8_t* target, std::uint32_t size, std::uint32_t wanted) {
    const bool whole = readRecords(in_, target, wanted) == wanted;
    skipForward(in_, static_cast<std::uint64_t>(size - wanted) + (size & 1u));
    if (!whole) ending_ = Ending::InsideFrame;
    return whole;
}

bool MovieListReader::readFrameParts(std::uint8_t* target, std::uint32_t size, std::uint32_t wanted,
                                     std::span<const FramePart> parts) {
    const std::uint64_t start = in_.position();
    const std::optional<std::uint64_t> held = in_.canGoBack() ? in_.size() : std::nullopt;
    if (!held || *held < start || *held - start < wanted) return readFrame(target, size, wanted);
    bool whole = true;
    for (const FramePart& part : parts) {
        if (part.offset > wanted || part.length > wanted - part.offset) continue;  // no part of these bytes
        if (in_.readAt(start + part.offset, target + part.offset, part.length) < part.length) whole = false;
    }
    // The file may have lost bytes since its size was asked: the frame ends the list then.
    skipForward(in_, static_cast<std::uint64_t>(size) + (size & 1u));
    if (!whole) ending_ = Ending::InsideFrame;
    return whole;
}

// The chunk is read like a frame: a palette change cut short by the end of
// the file ends the movie list inside it.  Bytes past the ones a change of
// 256 entries takes are passed over; the ones the file does not hold read
// as 0.
bool MovieListReader::readPaletteChangeBytes(PaletteChangeBytes& bytes, std::uint32_t size) {
    bytes.fill(0);
    return readFrame(bytes.data(), size, std::min(size, kLargestPaletteChange));
}

void MovieListReader::passPaletteChange(std::uint32_t size) {
    PaletteChangeBytes bytes;
    readPaletteChangeBytes(bytes, size);
}

PaletteChange MovieListReader::readPaletteChange(std::uint32_t size) {
    PaletteChangeBytes bytes;
    const bool whole = readPaletteChangeBytes(bytes, size);
    PaletteChange change;
    change.first = bytes[0];
    change.count = bytes[1] == 0 ? 256 : bytes[1];
    if (!whole || size < 4 + change.count * 4) {
        throw RunFailure("A palette change of " + std::to_string(size) + " bytes is cut short: " +
                         std::to_string(change.count) + " entries need " + std::to_string(4 + change.count * 4));
    }
    if (change.first + change.count > 256) {
        throw RunFailure("A palette change names entries " + std::to_string(change.first) + " to " +
                         std::to_string(change.first + change.count - 1) + "; the palette ends at 255");
    }
    for (std::size_t i = 0; i < change.count; ++i) {
        const std::uint8_t* entry = bytes.data() + 4 + i * 4;
        change.entries[i] = PaletteChange::Entry{entry[0], entry[1], entry[2], entry[3]};
    }
    return change;
}

}  // namespace reelpack
