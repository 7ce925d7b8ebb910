// Writing AVI movies: the byte images of the AVI records, a RIFF builder that
// assembles chunks and lists in memory, and the layout of the header list.
//
// The makeavi tool and the test builders both write through this header, so
// the files the tool makes and the images the tests make share one layout.
//
// An AVI is a RIFF file.  A chunk is a four-character id, a 32-bit
// little-endian size and that many data bytes, followed by one pad byte when
// the size is odd so the next chunk starts on an even offset.  A list is the
// id "LIST" (or "RIFF" for the outermost one), a size that counts the list's
// type and its body, the type, and a body of more chunks and lists:
//
//   RIFF 'AVI '
//     LIST 'hdrl'   avih (main header), one LIST 'strl' per stream
//                   (strh stream header, strf stream format)
//     LIST 'movi'   data chunks "NNdb"/"NNdc" (video), "NNwb" (audio),
//                   NN being the stream number in two decimal digits
//     idx1          one 16-byte entry per data chunk
//
// Only the standard library is used: the tool must build on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace reelpack::aviwrite {

using Bytes = std::vector<std::uint8_t>;

// Four raw bytes naming a chunk, a list type, a stream type or a codec.
// A string literal of four characters converts to it: FourCC id = "00db";
struct FourCC {
    std::array<std::uint8_t, 4> bytes{};

    constexpr FourCC() = default;
    constexpr FourCC(const char (&text)[5])  // implicit, so "avih" can stand for a code
        : bytes{static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])} {}
    constexpr FourCC(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
        : bytes{b0, b1, b2, b3} {}
    bool operator==(const FourCC&) const = default;
};

// biCompression of uncompressed RGB frames (BI_RGB): four zero bytes.
inline constexpr FourCC kBiRgb{0, 0, 0, 0};

// avih dwFlags: the file ends with an idx1 index; audio and video alternate.
inline constexpr std::uint32_t kAvifHasIndex = 0x10;
inline constexpr std::uint32_t kAvifIsInterleaved = 0x100;
// idx1 dwFlags: the chunk can be decoded on its own.
inline constexpr std::uint32_t kAviifKeyframe = 0x10;

// ---- Little-endian fields --------------------------------------------------

inline void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendU32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendFourCC(Bytes& out, FourCC code) {
    // Byte by byte: GCC 12 mistakes a four-byte insert for an overflow at -O3.
    for (std::uint8_t byte : code.bytes) out.push_back(byte);
}

inline void appendBytes(Bytes& out, std::span<const std::uint8_t> data) {
    out.insert(out.end(), data.begin(), data.end());
}

// Overwrites the 32-bit field at offset (which must lie inside out).
inline void patchU32(Bytes& out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline FourCC readFourCC(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return FourCC(bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]);
}

// ---- Records ----------------------------------------------------------------

// AVIMAINHEADER, the data of "avih": the movie as a whole.
struct AviMainHeader {
    static constexpr std::size_t kSize = 56;
    static constexpr std::size_t kTotalFramesOffset = 16;

    std::uint32_t microSecPerFrame = 0;
    std::uint32_t maxBytesPerSec = 0;
    std::uint32_t paddingGranularity = 0;
    std::uint32_t flags = 0;
    std::uint32_t totalFrames = 0;
    std::uint32_t initialFrames = 0;
    std::uint32_t streams = 0;
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::uint32_t, 4> reserved{};

    void appendTo(Bytes& out) const {
        for (std::uint32_t field : {microSecPerFrame, maxBytesPerSec, paddingGranularity, flags, totalFrames,
                                    initialFrames, streams, suggestedBufferSize, width, height})
            appendU32(out, field);
        for (std::uint32_t word : reserved) appendU32(out, word);
    }
};

// AVISTREAMHEADER, the data of "strh": one stream's type, codec and timing.
// Its time base is rate / scale units per second; length counts those units
// (frames for video, sample blocks for PCM audio).
struct AviStreamHeader {
    static constexpr std::size_t kSize = 56;
    static constexpr std::size_t kLengthOffset = 32;

    FourCC type;
    FourCC handler;
    std::uint32_t flags = 0;
    std::uint16_t priority = 0;
    std::uint16_t language = 0;
    std::uint32_t initialFrames = 0;
    std::uint32_t scale = 1;
    std::uint32_t rate = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t quality = 0xFFFFFFFF;  // -1: the codec's default
    std::uint32_t sampleSize = 0;
    std::array<std::int16_t, 4> frame{};  // left, top, right, bottom

    void appendTo(Bytes& out) const {
        appendFourCC(out, type);
        appendFourCC(out, handler);
        appendU32(out, flags);
        appendU16(out, priority);
        appendU16(out, language);
        for (std::uint32_t field : {initialFrames, scale, rate, start, length, suggestedBufferSize, quality, sampleSize})
            appendU32(out, field);
        for (std::int16_t edge : frame) appendU16(out, static_cast<std::uint16_t>(edge));
    }
};

// BITMAPINFOHEADER, the "strf" data of a video stream.  A positive height
// stores the rows bottom row first, a negative one top row first.
struct BitmapInfoHeader {
    static constexpr std::size_t kSize = 40;

    std::uint32_t size = kSize;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::int16_t bitCount = 24;
    FourCC compression = kBiRgb;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;

    void appendTo(Bytes& out) const {
        appendU32(out, size);
        appendU32(out, static_cast<std::uint32_t>(width));
        appendU32(out, static_cast<std::uint32_t>(height));
        appendU16(out, planes);
        appendU16(out, static_cast<std::uint16_t>(bitCount));
        appendFourCC(out, compression);
        appendU32(out, sizeImage);
        appendU32(out, static_cast<std::uint32_t>(xPelsPerMeter));
        appendU32(out, static_cast<std::uint32_t>(yPelsPerMeter));
        appendU32(out, clrUsed);
        appendU32(out, clrImportant);
    }
};

// PCMWAVEFORMAT (the first 16 bytes of WAVEFORMATEX), the "strf" data of a
// PCM audio stream.
struct WaveFormat {
    static constexpr std::size_t kSize = 16;
    static constexpr std::uint16_t kPcm = 1;

    std::uint16_t formatTag = kPcm;
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;  // bytes of one sample of every channel
    std::uint16_t bitsPerSample = 16;

    void appendTo(Bytes& out) const {
        appendU16(out, formatTag);
        appendU16(out, channels);
        appendU32(out, samplesPerSec);
        appendU32(out, avgBytesPerSec);
        appendU16(out, blockAlign);
        appendU16(out, bitsPerSample);
    }
};

// One idx1 entry: a data chunk's id, flags, the offset of its head counted
// from the "movi" type code of the movie list, and its size.
struct IndexEntry {
    static constexpr std::size_t kSize = 16;

    FourCC id;
    std::uint32_t flags = kAviifKeyframe;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    void appendTo(Bytes& out) const {
        appendFourCC(out, id);
        appendU32(out, flags);
        appendU32(out, offset);
        appendU32(out, size);
    }
};

// The byte image of any record above.
template <class Record>
Bytes toBytes(const Record& record) {
    Bytes out;
    record.appendTo(out);
    return out;
}

// ---- Typical records --------------------------------------------------------

// Bytes per stored row of a DIB: rows are padded to a multiple of 4 bytes.
inline std::size_t dibRowStride(std::int32_t width, int bitCount) {
    return (static_cast<std::size_t>(std::abs(width)) * static_cast<std::size_t>(bitCount) + 31) / 32 * 4;
}

inline BitmapInfoHeader makeBitmapInfoHeader(std::int32_t width, std::int32_t height, std::int16_t bitCount,
                                             FourCC compression) {
    BitmapInfoHeader format;
    format.width = width;
    format.height = height;
    format.bitCount = bitCount;
    format.compression = compression;
    if (bitCount > 0)
        format.sizeImage = static_cast<std::uint32_t>(dibRowStride(width, bitCount) *
                                                      static_cast<std::size_t>(std::abs(height)));
    return format;
}

inline AviStreamHeader makeVideoStreamHeader(FourCC handler, std::uint32_t scale, std::uint32_t rate,
                                             std::uint32_t length, std::int32_t width, std::int32_t height,
                                             std::uint32_t suggestedBufferSize) {
    AviStreamHeader header;
    header.type = "vids";
    header.handler = handler;
    header.scale = scale;
    header.rate = rate;
    header.length = length;
    header.suggestedBufferSize = suggestedBufferSize;
    header.frame = {0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(std::abs(height))};
    return header;
}

inline WaveFormat makePcmFormat(std::uint16_t channels, std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) {
    WaveFormat format;
    format.channels = channels;
    format.samplesPerSec = samplesPerSec;
    format.bitsPerSample = bitsPerSample;
    format.blockAlign = static_cast<std::uint16_t>(channels * ((bitsPerSample + 7) / 8));
    format.avgBytesPerSec = samplesPerSec * format.blockAlign;
    return format;
}

// A PCM stream counts sample blocks: rate samples per second, one block each.
inline AviStreamHeader makeAudioStreamHeader(const WaveFormat& format, std::uint32_t sampleBlocks) {
    AviStreamHeader header;
    header.type = "auds";
    header.scale = 1;
    header.rate = format.samplesPerSec;
    header.length = sampleBlocks;
    header.sampleSize = format.blockAlign;
    header.suggestedBufferSize = format.avgBytesPerSec;
    return header;
}

// ---- RIFF builder -----------------------------------------------------------

// How chunk() writes a chunk: the size field it claims (default: the data's
// true size) and whether an odd-sized chunk gets its pad byte.
struct ChunkOptions {
    std::optional<std::uint32_t> sizeField;
    bool padOddSize = true;
};

// A list opened by beginList() and not yet closed: where its size field is.
struct OpenList {
    std::size_t sizeOffset = 0;
};

// The head of a chunk as it stands in the file: id, then size.
inline std::array<std::uint8_t, 8> chunkHead(FourCC id, std::uint32_t size) {
    std::array<std::uint8_t, 8> head{};
    for (int i = 0; i < 4; ++i) {
        head[static_cast<std::size_t>(i)] = id.bytes[static_cast<std::size_t>(i)];
        head[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return head;
}

// Assembles RIFF chunks and lists in memory.  Offsets returned are byte
// offsets into bytes(), so callers can patch fields afterwards.
class RiffWriter {
public:
    // Appends a chunk; returns the offset of its data.
    std::size_t chunk(FourCC id, std::span<const std::uint8_t> data, ChunkOptions options = {}) {
        appendHead(chunkHead(id, options.sizeField.value_or(static_cast<std::uint32_t>(data.size()))));
        const std::size_t dataOffset = bytes_.size();
        appendBytes(bytes_, data);
        if (options.padOddSize && data.size() % 2 == 1) bytes_.push_back(0);
        return dataOffset;
    }

    // Opens a list ("LIST", or "RIFF" for the outermost); endList() fills its size.
    OpenList beginList(FourCC type, FourCC listId = "LIST") {
        appendHead(chunkHead(listId, 0));
        appendFourCC(bytes_, type);
        return OpenList{bytes_.size() - 8};
    }

    // Closes a list: its size counts the type code and everything after it,
    // unless sizeField says otherwise.
    void endList(OpenList list, std::optional<std::uint32_t> sizeField = {}) {
        const auto trueSize = static_cast<std::uint32_t>(bytes_.size() - list.sizeOffset - 4);
        patchU32(bytes_, list.sizeOffset, sizeField.value_or(trueSize));
    }

    // A whole list whose body is written by body(); returns the offset of its head.
    std::size_t list(FourCC type, const std::function<void(RiffWriter&)>& body,
                     std::optional<std::uint32_t> sizeField = {}, FourCC listId = "LIST") {
        const std::size_t headOffset = bytes_.size();
        const OpenList open = beginList(type, listId);
        body(*this);
        endList(open, sizeField);
        return headOffset;
    }

    // Appends bytes as they are, outside any chunk structure.
    void raw(std::span<const std::uint8_t> data) { appendBytes(bytes_, data); }

    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

private:
    // Byte by byte: GCC 12 at -O3 takes a small range insert here for an
    // overflow and stops a -Werror build.
    template <typename Head>
    void appendHead(const Head& head) {
        for (std::uint8_t byte : head) bytes_.push_back(byte);
    }

    Bytes bytes_;
};

// ---- Header list and index --------------------------------------------------

// One stream's records for its "strl" list: header and format (strf data).
struct StreamRecords {
    AviStreamHeader header;
    Bytes format;
};

// Where appendHeaderList() put the records that a writer patches once it
// knows how many frames it wrote.
struct HeaderListOffsets {
    std::size_t mainHeader = 0;
    std::vector<std::size_t> streamHeaders;
};

// LIST 'hdrl': avih, then one LIST 'strl' (strh, strf) per stream.
inline HeaderListOffsets appendHeaderList(RiffWriter& riff, const AviMainHeader& mainHeader,
                                          std::span<const StreamRecords> streams) {
    HeaderListOffsets offsets;
    riff.list("hdrl", [&](RiffWriter& hdrl) {
        offsets.mainHeader = hdrl.chunk("avih", toBytes(mainHeader));
        for (const StreamRecords& stream : streams) {
            hdrl.list("strl", [&](RiffWriter& strl) {
                offsets.streamHeaders.push_back(strl.chunk("strh", toBytes(stream.header)));
                strl.chunk("strf", stream.format);
            });
        }
    });
    return offsets;
}

// The "idx1" chunk: every entry in order.
inline std::size_t appendIndex(RiffWriter& riff, std::span<const IndexEntry> entries) {
    Bytes data;
    data.reserve(entries.size() * IndexEntry::kSize);
    for (const IndexEntry& entry : entries) entry.appendTo(data);
    return riff.chunk("idx1", data);
}

// The id of stream number stream's chunks: two decimal digits and a kind
// ("db" uncompressed video, "dc" compressed video, "wb" audio).
inline FourCC streamChunkId(int stream, const char (&kind)[3]) {
    return FourCC(static_cast<std::uint8_t>('0' + stream / 10 % 10), static_cast<std::uint8_t>('0' + stream % 10),
                  static_cast<std::uint8_t>(kind[0]), static_cast<std::uint8_t>(kind[1]));
}

// ---- DIB frames ---------------------------------------------------------------

// Appends one 24-bit DIB frame made from width x height BGR pixels given top
// row first: rows stored bottom row first (or as given when topDown, for a
// negative biHeight), each padded to a multiple of 4 bytes.
inline void appendDibFrame(Bytes& out, const std::uint8_t* topDownBgr, std::int32_t width, std::int32_t height,
                           bool topDown = false) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t padding = dibRowStride(width, 24) - rowBytes;
    for (std::int32_t stored = 0; stored < height; ++stored) {
        const std::int32_t row = topDown ? stored : height - 1 - stored;
        const std::uint8_t* source = topDownBgr + static_cast<std::size_t>(row) * rowBytes;
        out.insert(out.end(), source, source + rowBytes);
        out.insert(out.end(), padding, 0);
    }
}

}  // namespace reelpack::aviwrite
