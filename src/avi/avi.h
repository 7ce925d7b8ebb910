// The AVI input: RIFF chunk heads, the three headers the conversion keeps,
// and the walk from byte 12 to the movie list (read by movielist.h).
//
// An AVI is a RIFF file: chunks of a four-character id, a 32-bit little-endian
// size and that many data bytes (plus a pad byte after an odd size), and
// lists ("LIST", size, type) whose data are more chunks.  The walk reads the
// header list "hdrl" with the main header "avih" and one "strl" list per
// stream ("strh" stream header, "strf" stream format), and stops at the
// movie list "movi" that holds the frames.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "io/filelayer.h"

namespace reelpack {

class Console;

// Four 8-bit characters, compared byte for byte and printed as they stand.
struct FourCC {
    std::array<std::uint8_t, 4> bytes{0xFF, 0xFF, 0xFF, 0xFF};

    static FourCC of(std::string_view text);
    bool operator==(const FourCC&) const = default;
    bool is(std::string_view text) const { return *this == of(text); }
    std::string_view text() const {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// The head of a list after its "LIST" id: size (counting the type) and type.
struct Mylisthdr {
    std::uint32_t size = 0;
    FourCC type;
    static constexpr std::size_t kSize = 8;
    void toBytes(std::uint8_t* image) const;
    static Mylisthdr fromBytes(const std::uint8_t* image);
};

// AVIMAINHEADER, 56 bytes.
struct Myavihdr {
    std::int32_t dwMicroSecPerFrame = 0;
    std::int32_t dwMaxBytesPerSec = 0;
    std::int32_t dwPaddingGranularity = 0;
    std::int32_t dwFlags = 0;
    std::int32_t dwTotalFrames = 0;
    std::int32_t dwInitialFrames = 0;
    std::int32_t dwStreams = 0;
    std::int32_t dwSuggestedBufferSize = 0;
    std::int32_t dwWidth = 0;
    std::int32_t dwHeight = 0;
    std::array<std::int32_t, 4> dwReserved{};
    static constexpr std::size_t kSize = 56;
    void toBytes(std::uint8_t* image) const;
    static Myavihdr fromBytes(const std::uint8_t* image);
};

// AVISTREAMHEADER, 56 bytes.
struct Mystrhdr {
    FourCC fccType;
    FourCC fccHandler;
    std::int32_t dwFlags = 0;
    std::int16_t wPriority = 0;
    std::int16_t wLanguage = 0;
    std::int32_t dwInitialFrames = 0;
    std::int32_t dwScale = 0;
    std::int32_t dwRate = 0;
    std::int32_t dwStart = 0;
    std::int32_t dwLength = 0;
    std::int32_t dwSuggestedBufferSize = 0;
    std::int32_t dwQuality = 0;
    std::int32_t dwSampleSize = 0;
    std::array<std::int16_t, 4> rcFrame{};
    static constexpr std::size_t kSize = 56;
    void toBytes(std::uint8_t* image) const;
    static Mystrhdr fromBytes(const std::uint8_t* image);
};

// BITMAPINFOHEADER, 40 bytes.
struct Mybmihdr {
    std::int32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::int16_t biPlanes = 0;
    std::int16_t biBitCount = 0;
    std::int32_t biCompression = 0;
    std::int32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::int32_t biClrUsed = 0;
    std::int32_t biClrImportant = 0;
    static constexpr std::size_t kSize = 40;
    void toBytes(std::uint8_t* image) const;
    static Mybmihdr fromBytes(const std::uint8_t* image);
};

// What the walk keeps for the conversion.
struct AviHeaders {
    Mylisthdr listHeader;
    Myavihdr aviHeader;
    Mystrhdr streamHeader;    // the first video stream's
    Mybmihdr bitmapHeader;    // the first video stream's format
    bool movieFound = false;
    // Number of the kept video stream (its frame chunks are "NNdb"/"NNdc"),
    // or -1 while no video stream has been seen.
    std::int32_t videoStream = -1;
    // Offset of the first byte after the movie list, as its size declares;
    // a movie written to a pipe declares no size (0xFFFFFFFF): its list
    // ends where the input ends.
    std::uint64_t movieListEnd = 0;
    bool movieListEndDeclared = true;
    // How many video streams ("vids" stream headers) the walk has seen.
    std::int32_t videoStreamCount = 0;
    // What follows the kept stream's BITMAPINFOHEADER inside its "strf"
    // chunk: a palettised format's colour table (B, G, R, reserved per
    // entry).  At most 256 entries are kept.
    std::vector<std::uint8_t> formatPalette;
    // The OpenDML "dmlh" header's frame count (all "RIFF" parts), or 0.
    std::uint32_t odmlTotalFrames = 0;
};

// The colour table after a BITMAPINFOHEADER holds at most 256 entries of 4 bytes.
inline constexpr std::size_t kMaxFormatPaletteBytes = 256 * 4;

// The size a writer that cannot go back (a pipe) leaves in its lists.
inline constexpr std::uint32_t kSizeNotDeclared = 0xFFFFFFFF;

// Whether a decoder reads a stream handler (upper case, as the walk keeps
// it).  The decoders stand in a later layer: the walk's caller names them.
using HandlerTest = bool (*)(const FourCC& handler);

// Walks from the input's position (byte 12) to the movie list, printing the
// listing.  True when the movie list was found and the codec test
// (handlerRead of the kept stream's handler) passed; the
// input then stands at the first chunk inside the movie list, where
// MovieListReader (movielist.h) takes it.
bool walkAviHeaders(InputStream& in, AviHeaders& headers, HandlerTest handlerRead, Console& console);

}  // namespace reelpack
