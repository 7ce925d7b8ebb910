// The AVI records' byte images and the header walk: the listing, the
// headers kept for the conversion, and the stop at the movie list.
#include "avi/avi.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/console.h"

namespace reelpack {

namespace {

std::int32_t getLe32s(const std::uint8_t* p) { return static_cast<std::int32_t>(getLe32(p)); }
std::int16_t getLe16s(const std::uint8_t* p) { return static_cast<std::int16_t>(getLe16(p)); }
void putLe32s(std::uint8_t* p, std::int32_t v) { putLe32(p, static_cast<std::uint32_t>(v)); }
void putLe16s(std::uint8_t* p, std::int16_t v) { putLe16(p, static_cast<std::uint16_t>(v)); }

FourCC getFourCC(const std::uint8_t* p) {
    FourCC code;
    std::memcpy(code.bytes.data(), p, 4);
    return code;
}
void putFourCC(std::uint8_t* p, const FourCC& code) { std::memcpy(p, code.bytes.data(), 4); }

}  // namespace

FourCC FourCC::of(std::string_view text) {
    FourCC code;
    for (std::size_t i = 0; i < 4; ++i) {
        code.bytes[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
    return code;
}

// ---- record byte images ----

void Mylisthdr::toBytes(std::uint8_t* image) const {
    putLe32(image, size);
    putFourCC(image + 4, type);
}

Mylisthdr Mylisthdr::fromBytes(const std::uint8_t* image) {
    Mylisthdr list;
    list.size = getLe32(image);
    list.type = getFourCC(image + 4);
    return list;
}

void Myavihdr::toBytes(std::uint8_t* image) const {
    const std::int32_t fields[] = {dwMicroSecPerFrame, dwMaxBytesPerSec, dwPaddingGranularity,
                                   dwFlags, dwTotalFrames, dwInitialFrames, dwStreams,
                                   dwSuggestedBufferSize, dwWidth, dwHeight,
                                   dwReserved[0], dwReserved[1], dwReserved[2], dwReserved[3]};
    for (std::size_t i = 0; i < 14; ++i) putLe32s(image + 4 * i, fields[i]);
}

Myavihdr Myavihdr::fromBytes(const std::uint8_t* image) {
    Myavihdr avi;
    avi.dwMicroSecPerFrame = getLe32s(image + 0);
    avi.dwMaxBytesPerSec = getLe32s(image + 4);
    avi.dwPaddingGranularity = getLe32s(image + 8);
    avi.dwFlags = getLe32s(image + 12);
    avi.dwTotalFrames = getLe32s(image + 16);
    avi.dwInitialFrames = getLe32s(image + 20);
    avi.dwStreams = getLe32s(image + 24);
    avi.dwSuggestedBufferSize = getLe32s(image + 28);
    avi.dwWidth = getLe32s(image + 32);
    avi.dwHeight = getLe32s(image + 36);
    for (std::size_t i = 0; i < 4; ++i) avi.dwReserved[i] = getLe32s(image + 40 + 4 * i);
    return avi;
}

void Mystrhdr::toBytes(std::uint8_t* image) const {
    putFourCC(image + 0, fccType);
    putFourCC(image + 4, fccHandler);
    putLe32s(image + 8, dwFlags);
    putLe16s(image + 12, wPriority);
    putLe16s(image + 14, wLanguage);
    putLe32s(image + 16, dwInitialFrames);
    putLe32s(image + 20, dwScale);
    putLe32s(image + 24, dwRate);
    putLe32s(image + 28, dwStart);
    putLe32s(image + 32, dwLength);
    putLe32s(image + 36, dwSuggestedBufferSize);
    putLe32s(image + 40, dwQuality);
    putLe32s(image + 44, dwSampleSize);
    for (std::size_t i = 0; i < 4; ++i) putLe16s(image + 48 + 2 * i, rcFrame[i]);
}

Mystrhdr Mystrhdr::fromBytes(const std::uint8_t* image) {
    Mystrhdr stream;
    stream.fccType = getFourCC(image + 0);
    stream.fccHandler = getFourCC(image + 4);
    stream.dwFlags = getLe32s(image + 8);
    stream.wPriority = getLe16s(image + 12);
    stream.wLanguage = getLe16s(image + 14);
    stream.dwInitialFrames = getLe32s(image + 16);
    stream.dwScale = getLe32s(image + 20);
    stream.dwRate = getLe32s(image + 24);
    stream.dwStart = getLe32s(image + 28);
    stream.dwLength = getLe32s(image + 32);
    stream.dwSuggestedBufferSize = getLe32s(image + 36);
    stream.dwQuality = getLe32s(image + 40);
    stream.dwSampleSize = getLe32s(image + 44);
    for (std::size_t i = 0; i < 4; ++i) stream.rcFrame[i] = getLe16s(image + 48 + 2 * i);
    return stream;
}

void Mybmihdr::toBytes(std::uint8_t* image) const {
    putLe32s(image + 0, biSize);
    putLe32s(image + 4, biWidth);
    putLe32s(image + 8, biHeight);
    putLe16s(image + 12, biPlanes);
    putLe16s(image + 14, biBitCount);
    putLe32s(image + 16, biCompression);
    putLe32s(image + 20, biSizeImage);
    putLe32s(image + 24, biXPelsPerMeter);
    putLe32s(image + 28, biYPelsPerMeter);
    putLe32s(image + 32, biClrUsed);
    putLe32s(image + 36, biClrImportant);
}

Mybmihdr Mybmihdr::fromBytes(const std::uint8_t* image) {
    Mybmihdr bitmap;
    bitmap.biSize = getLe32s(image + 0);
    bitmap.biWidth = getLe32s(image + 4);
    bitmap.biHeight = getLe32s(image + 8);
    bitmap.biPlanes = getLe16s(image + 12);
    bitmap.biBitCount = getLe16s(image + 14);
    bitmap.biCompression = getLe32s(image + 16);
    bitmap.biSizeImage = getLe32s(image + 20);
    bitmap.biXPelsPerMeter = getLe32s(image + 24);
    bitmap.biYPelsPerMeter = getLe32s(image + 28);
    bitmap.biClrUsed = getLe32s(image + 32);
    bitmap.biClrImportant = getLe32s(image + 36);
    return bitmap;
}

namespace {

// Reads up to `wanted` bytes of a record over its current byte image: a read
// cut short by the end of the file leaves the other fields as they were.
template <typename Record>
void readRecordOver(InputStream& in, Record& record, std::size_t wanted) {
    std::array<std::uint8_t, Record::kSize> image{};
    record.toBytes(image.data());
    readRecords(in, image.data(), std::min(wanted, Record::kSize));
    record = Record::fromBytes(image.data());
}

// A chunk holding a record: the record is read from its start, and the rest
// of the chunk (a longer record, a palette after a format) and the RIFF pad
// byte after an odd size are passed over.
template <typename Record>
void readChunkRecord(InputStream& in, Record& record, std::uint32_t chunkSize) {
    const std::size_t taken = std::min<std::uint64_t>(chunkSize, Record::kSize);
    readRecordOver(in, record, taken);
    skipForward(in, chunkSize - taken + (chunkSize & 1u));
}

// "a" to "z" become capitals; other bytes stay.
void upperCaseHandler(FourCC& handler) {
    for (auto& byte : handler.bytes) {
        if (byte >= 0x61 && byte <= 0x7A) byte = static_cast<std::uint8_t>(byte - 32);
    }
}

// dwRate / dwScale for the listing, 0 where 32-bit division has no value.
std::int32_t rateQuotient(std::int32_t rate, std::int32_t scale) {
    if (scale == 0 || (rate == INT32_MIN && scale == -1)) return 0;
    return rate / scale;
}

// The walk's state beside the kept records.
struct WalkState {
    FourCC chunkId;
    FourCC streamType;
    std::int32_t streamCount = 0;        // "strh" chunks seen so far
    bool expectVideoFormat = false;      // the next "strf" belongs to the kept stream
    // The last stream header and format read, kept or not.  Every "strh" and
    // "strf" is read over these, so a short read (an empty chunk at the end
    // of the file) repeats the values read before; the kept records are
    // copies taken from them.
    Mystrhdr lastStream;
    Mybmihdr lastFormat;
};

void printStreamLines(Console& console, const Mystrhdr& stream) {
    console.line() << "  Format: [" << stream.fccHandler.text() << "]";
    console.line() << "  Rate: " << stream.dwRate << " / " << stream.dwScale << " ["
                   << rateQuotient(stream.dwRate, stream.dwScale) << "]";
}

void printFormatLine(Console& console, const Mybmihdr& format) {
    console.line() << "  Size: " << format.biWidth << " x " << format.biHeight << " x "
                   << static_cast<std::int32_t>(format.biBitCount);
}

// A list head: entered, never skipped.  Returns the list's size.
std::uint32_t walkList(InputStream& in, AviHeaders& headers, Console& console) {
    headers.listHeader.size = 0;
    readRecordOver(in, headers.listHeader, Mylisthdr::kSize);
    const FourCC& type = headers.listHeader.type;
    console.line() << "List : " << type.text();
    if (type.is("hdrl")) {
        console.line() << "Header List";
    } else if (type.is("movi")) {
        console.line() << "Movie List!";
        headers.movieFound = true;
        // The size counts the type just read.
        const std::uint32_t size = headers.listHeader.size;
        headers.movieListEnd = in.position() + (size >= 4 ? size - 4 : 0);
        headers.movieListEndDeclared = size != kSizeNotDeclared;
    } else if (type.is("strl")) {
        console.line() << "Stream List";
    } else {
        console.line() << "Unknown List " << type.text();
    }
    return headers.listHeader.size;
}

void walkStreamHeader(InputStream& in, AviHeaders& headers, WalkState& walk, std::uint32_t size,
                      Console& console) {
    console.line() << "+ Stream Header " << size;
    // Only the first video stream is kept; every other stream header
    // replaces nothing.
    Mystrhdr& stream = walk.lastStream;
    readChunkRecord(in, stream, size);
    const std::int32_t streamNumber = walk.streamCount++;
    walk.streamType = stream.fccType;
    walk.expectVideoFormat = false;
    if (walk.streamType.is("vids")) {
        ++headers.videoStreamCount;
        upperCaseHandler(stream.fccHandler);
        if (headers.videoStream < 0) {
            headers.streamHeader = stream;
            headers.videoStream = streamNumber;
            walk.expectVideoFormat = true;
        }
        printStreamLines(console, stream);
    } else {
        console.line() << "  Ignoring: " << walk.streamType.text();
    }
}

// The kept stream's format: the BITMAPINFOHEADER, then (for palettised
// video) its colour table, of which at most 256 entries are kept.
void readVideoFormat(InputStream& in, AviHeaders& headers, Mybmihdr& format, std::uint32_t size) {
    const std::size_t taken = std::min<std::uint64_t>(size, Mybmihdr::kSize);
    readRecordOver(in, format, taken);
    const std::uint32_t rest = static_cast<std::uint32_t>(size - taken);
    const std::size_t paletteBytes = std::min<std::size_t>(rest, kMaxFormatPaletteBytes);
    headers.formatPalette.assign(paletteBytes, 0);
    headers.formatPalette.resize(readRecords(in, headers.formatPalette.data(), paletteBytes));
    skipForward(in, rest - paletteBytes + (size & 1u));
}

void walkStreamFormat(InputStream& in, AviHeaders& headers, WalkState& walk, std::uint32_t size,
                      Console& console) {
    console.line() << "+ Stream Format " << size;
    Mybmihdr& format = walk.lastFormat;
    if (walk.expectVideoFormat) {
        readVideoFormat(in, headers, format, size);
        headers.bitmapHeader = format;
        walk.expectVideoFormat = false;
    } else {
        readChunkRecord(in, format, size);
    }
    if (walk.streamType.is("vids")) printFormatLine(console, format);
    else console.line() << "  Ignoring: " << walk.streamType.text();
}

// A chunk other than a list.  Returns its size.
std::uint32_t walkChunk(InputStream& in, AviHeaders& headers, WalkState& walk, Console& console) {
    std::array<std::uint8_t, 4> sizeImage{};
    readRecords(in, sizeImage.data(), sizeImage.size());
    const std::uint32_t size = getLe32(sizeImage.data());
    const std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1u);
    if (walk.chunkId.is("avih")) {
        console.line() << "+ Avi Header " << size;
        readChunkRecord(in, headers.aviHeader, size);
        console.line() << "  Frames: " << headers.aviHeader.dwTotalFrames;
    } else if (walk.chunkId.is("strh")) {
        walkStreamHeader(in, headers, walk, size, console);
    } else if (walk.chunkId.is("strf")) {
        walkStreamFormat(in, headers, walk, size, console);
    } else if (walk.chunkId.is("JUNK")) {
        console.line() << "+ Junk " << size;
        skipForward(in, padded);
    } else if (walk.chunkId.is("dmlh") && size >= 4) {
        // OpenDML's extended header: its first field counts the frames of
        // every "RIFF" part.  Listed like any other chunk.
        console.line() << "+ Unknown " << walk.chunkId.text() << " Size:" << size;
        std::array<std::uint8_t, 4> total{};
        readRecords(in, total.data(), total.size());
        headers.odmlTotalFrames = getLe32(total.data());
        skipForward(in, padded - 4);
    } else {
        console.line() << "+ Unknown " << walk.chunkId.text() << " Size:" << size;
        skipForward(in, padded);
    }
    return size;
}

}  // namespace

bool walkAviHeaders(InputStream& in, AviHeaders& headers, HandlerTest handlerRead, Console& console) {
    WalkState walk;
    for (;;) {
        // At the end of the file the id keeps its last bytes and the size
        // reads as 0, so the walk always ends here with "Panic Exit!".
        readRecords(in, walk.chunkId.bytes.data(), 4);
        const std::uint32_t size = walk.chunkId.is("LIST") ? walkList(in, headers, console)
                                                           : walkChunk(in, headers, walk, console);
        if (size == 0) {
            console.line() << "Panic Exit!";
            headers.movieFound = false;
            break;
        }
        if (headers.movieFound) break;
    }

    const FourCC& handler = headers.streamHeader.fccHandler;
    if (!handlerRead(handler)) {
        console.line() << "Unsupported compression [" << handler.text()
                       << "], video must be uncompressed DIB or MSVC.";
        return false;
    }
    return headers.movieFound;
}

}  // namespace reelpack
