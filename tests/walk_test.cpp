// The AVI header walk, proven on small byte images assembled here byte for
// byte: the listing it prints, whether it lets the conversion run, where it
// leaves the input, which stream's headers it keeps, and the exit status of
// a whole in-memory run from the RIFF header on.
//
// The images are built by hand rather than with the shared movie builder
// because most of them are deliberately malformed: lying sizes, missing pad
// bytes, files cut inside a chunk head.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "avi/avi.h"
#include "base/console.h"
#include "codecs/decoders.h"
#include "io/filelayer.h"
#include "run/reelpack.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

// ---- little-endian pieces of a RIFF file ----

Bytes cat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes firstBytes(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

Bytes le16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes les32(std::int32_t value) { return le32(static_cast<std::uint32_t>(value)); }

// A chunk head that may lie about the data that follows.
Bytes chunkHead(std::string_view id, std::uint32_t size) { return cat({raw(id), le32(size)}); }

// A well-formed chunk: head, data, and the pad byte that keeps the next
// chunk on an even offset.
Bytes chunk(std::string_view id, const Bytes& data) {
    Bytes out = cat({chunkHead(id, static_cast<std::uint32_t>(data.size())), data});
    if (data.size() % 2 != 0) out.push_back(0xEE);
    return out;
}

Bytes listHead(std::string_view type, std::uint32_t size) { return cat({raw("LIST"), le32(size), raw(type)}); }

Bytes list(std::string_view type, const Bytes& body) {
    return cat({listHead(type, static_cast<std::uint32_t>(body.size() + 4)), body});
}

// The 12-byte RIFF header the walk passes over unread.
Bytes riffFile(const Bytes& body) {
    return cat({raw("RIFF"), le32(static_cast<std::uint32_t>(body.size() + 4)), raw("AVI "), body});
}

// AVIMAINHEADER: 56 bytes, the frame count at offset 16.
Bytes mainHeader(std::int32_t totalFrames) {
    return cat({le32(83333), le32(0), le32(0), le32(0x10), les32(totalFrames), le32(0), le32(1),
                le32(0), le32(0), le32(0), Bytes(16, 0)});
}

// AVISTREAMHEADER: 56 bytes, scale and rate at offsets 20 and 24.
Bytes streamHeader(std::string_view type, std::string_view handler, std::int32_t scale, std::int32_t rate) {
    return cat({raw(type), raw(handler), le32(0), le16(0), le16(0), le32(0), les32(scale), les32(rate),
                le32(0), le32(1), le32(0), le32(0xFFFFFFFF), le32(0), Bytes(8, 0)});
}

// BITMAPINFOHEADER: 40 bytes.
Bytes bitmapHeader(std::int32_t width, std::int32_t height, std::int16_t bitCount) {
    return cat({le32(40), les32(width), les32(height), le16(1), le16(static_cast<std::uint16_t>(bitCount)),
                le32(0), le32(0), le32(0), le32(0), le32(0), le32(0)});
}

// PCM WAVEFORMAT: 16 bytes, as audio streams carry.
Bytes waveFormat() { return cat({le16(1), le16(1), le32(8000), le32(16000), le16(2), le16(16)}); }

struct Video {
    std::string_view handler = "DIB ";
    std::int32_t width = 4;
    std::int32_t height = 1;
    std::int16_t bitCount = 24;
    std::int32_t scale = 1;
    std::int32_t rate = 12;
};

Bytes videoStream(const Video& video) {
    return list("strl", cat({chunk("strh", streamHeader("vids", video.handler, video.scale, video.rate)),
                             chunk("strf", bitmapHeader(video.width, video.height, video.bitCount))}));
}

Bytes audioStream() {
    return list("strl", cat({chunk("strh", streamHeader("auds", "\x01\0\0\0"sv, 1, 8000)), chunk("strf", waveFormat())}));
}

Bytes headerList(const Bytes& streams, std::int32_t totalFrames = 1) {
    return list("hdrl", cat({chunk("avih", mainHeader(totalFrames)), streams}));
}

// One uncompressed frame of a picture one row high, its row padded to a
// multiple of 4 bytes.
Bytes movieList(std::int32_t width, std::string_view frameId = "00db") {
    return list("movi", chunk(frameId, Bytes((static_cast<std::size_t>(width) * 3 + 3) / 4 * 4, 0x40)));
}

// ---- the lines the walk prints ----

using Lines = std::vector<std::string>;

Lines operator+(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

const std::string kNoCode = "\xFF\xFF\xFF\xFF";

Lines hdrlLines(std::uint32_t avihSize = 56, std::int32_t frames = 1) {
    return {"List : hdrl", "Header List", "+ Avi Header " + std::to_string(avihSize),
            "  Frames: " + std::to_string(frames)};
}

Lines strlLines() { return {"List : strl", "Stream List"}; }

Lines videoHeaderLines(std::string handler = "DIB ", std::string rate = "12 / 1 [12]") {
    return {"+ Stream Header 56", "  Format: [" + handler + "]", "  Rate: " + rate};
}

Lines videoFormatLines(std::string size = "4 x 1 x 24") { return {"+ Stream Format 40", "  Size: " + size}; }

Lines videoLines() { return strlLines() + videoHeaderLines() + videoFormatLines(); }

Lines audioLines() {
    return strlLines() + Lines{"+ Stream Header 56", "  Ignoring: auds", "+ Stream Format 16", "  Ignoring: auds"};
}

Lines movieLines() { return {"List : movi", "Movie List!"}; }

std::string unsupported(const std::string& handler) {
    return "Unsupported compression [" + handler + "], video must be uncompressed DIB or MSVC.";
}

// ---- running the walk ----

struct WalkOutcome {
    bool answer = false;
    std::string listing;
    AviHeaders headers;
    std::string nextId;  // the next four bytes the input delivers after the walk
};

WalkOutcome walk(const Bytes& file) {
    MemoryInput in(file);
    skipForward(in, 12);
    Console console(nullptr, true);
    WalkOutcome outcome;
    outcome.answer = walkAviHeaders(in, outcome.headers, decoderReads, console);
    outcome.listing = console.kept();
    std::array<std::uint8_t, 4> id{};
    const std::size_t delivered = readRecords(in, id.data(), id.size());
    outcome.nextId.assign(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(delivered));
    return outcome;
}

struct RunOutcome {
    int status = -1;
    std::string listing;
    bool finished = false;
    Bytes output;
};

RunOutcome runFromRiffHeader(const Bytes& file) {
    MemoryInput in(file);
    MemoryOutputTarget target;
    Console console(nullptr, true);
    RunOutcome outcome;
    outcome.status = runOnStreams(in, target, Options{}, console);
    outcome.listing = console.kept();
    outcome.finished = target.finished();
    outcome.output = target.bytes();
    return outcome;
}

// ---- the table ----

struct WalkCase {
    std::string name;
    Bytes file;
    Lines listing;           // everything the walk prints, in order
    bool converts = false;   // the walk's answer
    // The whole run's status; empty where the conversion's own checks of the
    // kept headers decide it, not the walk.
    std::optional<int> status;
};

std::vector<WalkCase> walkCases() {
    std::vector<WalkCase> cases;
    const Bytes typical = headerList(videoStream({}));

    cases.push_back({"TypicalVideoOnly",
                     riffFile(cat({typical, chunk("JUNK", Bytes(6, 0)), movieList(4)})),
                     hdrlLines() + videoLines() + Lines{"+ Junk 6"} + movieLines(), true, kStatusConverted});

    // Video 1 frame of one 4x4 block: the skip code 0x8401 leaves it as it is.
    cases.push_back({"LowerCaseMsvcIsUpperCasedAndAccepted",
                     riffFile(cat({headerList(videoStream({.handler = "msvc", .height = 4, .bitCount = 16})),
                                   list("movi", chunk("00dc", Bytes{0x01, 0x84}))})),
                     hdrlLines() + strlLines() + videoHeaderLines("MSVC") + videoFormatLines("4 x 4 x 16") +
                         movieLines(),
                     true, kStatusConverted});

    // Only "a" to "z" move: "`" (0x60) and "{" (0x7B) stay, digits stay.
    cases.push_back({"UnsupportedHandlerShownUpperCased",
                     riffFile(cat({headerList(videoStream({.handler = "`az{"})), movieList(4)})),
                     hdrlLines() + strlLines() + videoHeaderLines("`AZ{") + videoFormatLines() + movieLines() +
                         Lines{unsupported("`AZ{")},
                     false, kStatusFailed});
    cases.push_back({"DigitsInHandlerStay",
                     riffFile(cat({headerList(videoStream({.handler = "h264"})), movieList(4)})),
                     hdrlLines() + strlLines() + videoHeaderLines("H264") + videoFormatLines() + movieLines() +
                         Lines{unsupported("H264")},
                     false, kStatusFailed});

    cases.push_back({"NoStreamHeaderBeforeMovieList",
                     riffFile(cat({headerList({}), movieList(4)})),
                     hdrlLines() + movieLines() + Lines{unsupported(kNoCode)}, false, kStatusFailed});

    // The format met before any stream header is not kept: had its width
    // 161 been kept, the width test would refuse the movie.
    cases.push_back({"FormatBeforeAnyStreamHeaderIsIgnored",
                     riffFile(cat({headerList(list("strl", cat({chunk("strf", bitmapHeader(161, 1, 24)),
                                                                 chunk("strh", streamHeader("vids", "DIB ", 1, 12)),
                                                                 chunk("strf", bitmapHeader(4, 1, 24))}))),
                                   movieList(4)})),
                     hdrlLines() + strlLines() + Lines{"+ Stream Format 40", "  Ignoring: " + kNoCode} +
                         videoHeaderLines() + videoFormatLines() + movieLines(),
                     true, kStatusConverted});

    // The 8 bytes after the record would read as an empty JUNK chunk (and
    // end the walk) if the next id were taken from byte 56.
    cases.push_back({"LongMainHeaderIsPassedWhole",
                     riffFile(cat({list("hdrl", cat({chunk("avih", cat({mainHeader(1), chunkHead("JUNK", 0)})),
                                                     videoStream({})})),
                                   movieList(4)})),
                     hdrlLines(64) + videoLines() + movieLines(), true, kStatusConverted});

    // A stream header of 48 bytes: the next chunk starts at its byte 48.
    cases.push_back({"ShortStreamHeaderEndsWhereItsSizeSays",
                     riffFile(cat({headerList(list(
                                       "strl", cat({chunk("strh", firstBytes(streamHeader("vids", "DIB ", 1, 12), 48)),
                                                    chunk("strf", bitmapHeader(4, 1, 24))}))),
                                   movieList(4)})),
                     hdrlLines() + strlLines() + Lines{"+ Stream Header 48", "  Format: [DIB ]", "  Rate: 12 / 1 [12]"} +
                         videoFormatLines() + movieLines(),
                     true, kStatusConverted});

    // Odd sizes are followed by a pad byte: JUNK, an unknown id, a format
    // with one byte more than its record.
    cases.push_back({"OddJunkSkipsThePadByte",
                     riffFile(cat({typical, chunk("JUNK", Bytes(5, 0)), movieList(4)})),
                     hdrlLines() + videoLines() + Lines{"+ Junk 5"} + movieLines(), true, kStatusConverted});
    cases.push_back({"InfoListWithOddUnknownChunk",
                     riffFile(cat({typical, list("INFO", chunk("ISFT", raw("Lavf\0"sv))),
                                   movieList(4)})),
                     hdrlLines() + videoLines() + Lines{"List : INFO", "Unknown List INFO", "+ Unknown ISFT Size:5"} +
                         movieLines(),
                     true, kStatusConverted});
    cases.push_back({"OddFormatSkipsRestAndPadByte",
                     riffFile(cat({headerList(list("strl", cat({chunk("strh", streamHeader("vids", "DIB ", 1, 12)),
                                                                 chunk("strf", cat({bitmapHeader(4, 1, 24), {0x07}}))}))),
                                   movieList(4)})),
                     hdrlLines() + strlLines() + videoHeaderLines() + Lines{"+ Stream Format 41", "  Size: 4 x 1 x 24"} +
                         movieLines(),
                     true, kStatusConverted});

    // Any width: FLC has no rule for it (only stored rows are padded).
    cases.push_back({"Width161Accepted",
                     riffFile(cat({headerList(videoStream({.width = 161})), movieList(161)})),
                     hdrlLines() + strlLines() + videoHeaderLines() + videoFormatLines("161 x 1 x 24") + movieLines(),
                     true, kStatusConverted});
    cases.push_back({"Width160Accepted",
                     riffFile(cat({headerList(videoStream({.width = 160})), movieList(160)})),
                     hdrlLines() + strlLines() + videoHeaderLines() + videoFormatLines("160 x 1 x 24") + movieLines(),
                     true, kStatusConverted});

    cases.push_back({"EmptyMovieList",
                     riffFile(cat({typical, listHead("movi", 0)})),
                     hdrlLines() + videoLines() + movieLines() + Lines{"Panic Exit!"}, false, kStatusFailed});
    cases.push_back({"EmptyJunk",
                     riffFile(cat({typical, chunkHead("JUNK", 0), movieList(4)})),
                     hdrlLines() + videoLines() + Lines{"+ Junk 0", "Panic Exit!"}, false, kStatusFailed});

    // At the end of the file the last id is listed once more with size 0.
    cases.push_back({"FileEndsAfterStreamListHead",
                     riffFile(cat({listHead("hdrl", 200), chunk("avih", mainHeader(1)), listHead("strl", 116)})),
                     hdrlLines() + strlLines() + strlLines() + Lines{"Panic Exit!", unsupported(kNoCode)}, false,
                     kStatusFailed});
    cases.push_back({"FileEndsAfterVideoStreamHeader",
                     riffFile(cat({listHead("hdrl", 200), chunk("avih", mainHeader(1)), listHead("strl", 116),
                                   chunk("strh", streamHeader("vids", "dib ", 1, 12))})),
                     hdrlLines() + strlLines() + videoHeaderLines() +
                         Lines{"+ Stream Header 0", "  Format: [DIB ]", "  Rate: 12 / 1 [12]", "Panic Exit!"},
                     false, kStatusFailed});
    cases.push_back({"FileEndsAfterVideoFormat",
                     riffFile(cat({listHead("hdrl", 200), chunk("avih", mainHeader(1)), listHead("strl", 116),
                                   chunk("strh", streamHeader("vids", "DIB ", 1, 12)),
                                   chunk("strf", bitmapHeader(4, 1, 24))})),
                     hdrlLines() + videoLines() + Lines{"+ Stream Format 0", "  Size: 4 x 1 x 24", "Panic Exit!"},
                     false, kStatusFailed});
    cases.push_back({"FileEndsAfterAudioStreamHeader",
                     riffFile(cat({listHead("hdrl", 300), chunk("avih", mainHeader(1)), videoStream({}),
                                   listHead("strl", 100), chunk("strh", streamHeader("auds", "\x01\0\0\0"sv, 1, 8000))})),
                     hdrlLines() + videoLines() + strlLines() +
                         Lines{"+ Stream Header 56", "  Ignoring: auds", "+ Stream Header 0", "  Ignoring: auds",
                               "Panic Exit!"},
                     false, kStatusFailed});
    // Cut inside a list head: the two size bytes there are taken, the type
    // keeps the last type read.
    cases.push_back({"FileEndsInsideListHead",
                     riffFile(cat({listHead("hdrl", 200), chunk("avih", mainHeader(1)), raw("LIST"), le16(0x0102)})),
                     hdrlLines() + Lines{"List : hdrl", "Header List", "List : hdrl", "Header List", "Panic Exit!",
                                         unsupported(kNoCode)},
                     false, kStatusFailed});
    cases.push_back({"FileEndsInsideChunkSize",
                     riffFile(cat({typical, raw("JUNK"), Bytes{0x05}})),
                     hdrlLines() + videoLines() + Lines{"+ Junk 5", "+ Junk 0", "Panic Exit!"}, false, kStatusFailed});

    // Shorter than the RIFF header: the id keeps its four 0xFF bytes.
    for (const Bytes& stub : {Bytes{}, raw("RIFF"), raw("RIFF\x10\0\0\0AVI"sv)}) {
        cases.push_back({"ShorterThan12Bytes_" + std::to_string(stub.size()), stub,
                         Lines{"+ Unknown " + kNoCode + " Size:0", "Panic Exit!", unsupported(kNoCode)}, false,
                         kStatusFailed});
    }

    cases.push_back({"HugeChunkSizesPrintedUnsigned",
                     riffFile(cat({typical, chunkHead("ZZZZ", 0x80000000u)})),
                     hdrlLines() + videoLines() + Lines{"+ Unknown ZZZZ Size:2147483648", "+ Unknown ZZZZ Size:0",
                                                        "Panic Exit!"},
                     false, kStatusFailed});
    cases.push_back({"LargestOddJunkSkippedPastTheEnd",
                     riffFile(cat({typical, chunkHead("JUNK", 0xFFFFFFFFu), movieList(4)})),
                     hdrlLines() + videoLines() + Lines{"+ Junk 4294967295", "+ Junk 0", "Panic Exit!"}, false,
                     kStatusFailed});

    // A 16-byte audio format after the video stream: the walk stays on the
    // chunk boundaries and the video stream's handler is the one tested.
    cases.push_back({"AudioAfterVideo",
                     riffFile(cat({headerList(cat({videoStream({}), audioStream()})), movieList(4)})),
                     hdrlLines() + videoLines() + audioLines() + movieLines(), true, kStatusConverted});
    // Audio first: the video stream is stream 1, its frames "01db".
    cases.push_back({"AudioBeforeVideo",
                     riffFile(cat({headerList(cat({audioStream(), videoStream({})})), movieList(4, "01db")})),
                     hdrlLines() + audioLines() + videoLines() + movieLines(), true, kStatusConverted});
    // A second video stream is listed from its own headers and replaces
    // nothing: its width 162 would fail the width test, its handler is
    // another codec.
    cases.push_back({"SecondVideoStreamReplacesNothing",
                     riffFile(cat({headerList(cat({videoStream({}), videoStream({.handler = "msvc", .width = 162,
                                                                                 .height = 2, .bitCount = 16,
                                                                                 .scale = 1001, .rate = 30000})})),
                                   movieList(4)})),
                     hdrlLines() + videoLines() + strlLines() + videoHeaderLines("MSVC", "30000 / 1001 [29]") +
                         videoFormatLines("162 x 2 x 16") + movieLines(),
                     true, kStatusConverted});

    // Quotients without a value in 32-bit division print as 0.
    cases.push_back({"RateWithScaleZero",
                     riffFile(cat({headerList(videoStream({.scale = 0, .rate = 12})), movieList(4)})),
                     hdrlLines() + strlLines() + videoHeaderLines("DIB ", "12 / 0 [0]") + videoFormatLines() +
                         movieLines(),
                     true, std::nullopt});
    cases.push_back({"RateMostNegativeOverMinusOne",
                     riffFile(cat({headerList(videoStream({.scale = -1, .rate = INT32_MIN})), movieList(4)})),
                     hdrlLines() + strlLines() + videoHeaderLines("DIB ", "-2147483648 / -1 [0]") +
                         videoFormatLines() + movieLines(),
                     true, std::nullopt});
    // Signed numbers; the quotient truncates toward zero (-30 / 7 is -4).
    // A negative width leaves a remainder below 0, which the width test lets by.
    cases.push_back({"NegativeNumbersPrintedSigned",
                     riffFile(cat({headerList(videoStream({.width = -3, .height = -2, .bitCount = -8, .scale = 7,
                                                           .rate = -30}),
                                              -1),
                                   movieList(4)})),
                     hdrlLines(56, -1) + strlLines() + videoHeaderLines("DIB ", "-30 / 7 [-4]") +
                         videoFormatLines("-3 x -2 x -8") + movieLines(),
                     true, std::nullopt});
    return cases;
}

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class WalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTable, ListingAnswerAndStatus) {
    const WalkCase& c = GetParam();
    const std::string expected = joined(c.listing);

    const WalkOutcome walked = walk(c.file);
    EXPECT_EQ(walked.listing, expected);
    EXPECT_EQ(walked.answer, c.converts);

    // The whole run from byte 0: a refusal prints nothing after the walk's
    // own message; a conversion adds only the output's name.
    const RunOutcome run = runFromRiffHeader(c.file);
    if (c.status) {
        EXPECT_EQ(run.status, *c.status);
    }
    EXPECT_EQ(run.finished, run.status == kStatusConverted);
    if (!c.converts) {
        EXPECT_EQ(run.listing, expected);
        EXPECT_TRUE(run.output.empty());
    } else if (run.status == kStatusConverted) {
        EXPECT_EQ(run.listing, expected + "Saving as movie.avi.flc\n");
        ASSERT_GE(run.output.size(), 6u);
        EXPECT_EQ(getLe16(run.output.data() + 4), 0xAF12);
    } else {
        EXPECT_EQ(run.listing.substr(0, expected.size()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkTable, ::testing::ValuesIn(walkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// ---- where the walk stops and what it keeps ----

struct KeptCase {
    std::string name;
    Bytes file;
    std::string nextId;  // first chunk id inside the movie list
    std::int32_t videoStream;
    std::string handler;
    std::int32_t width;
    std::int32_t rate;
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

class KeptStream : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptStream, FirstVideoStreamIsKeptAndInputStandsAtFirstMovieChunk) {
    const KeptCase& c = GetParam();
    const WalkOutcome walked = walk(c.file);
    ASSERT_TRUE(walked.answer) << walked.listing;
    EXPECT_EQ(walked.nextId, c.nextId);
    EXPECT_EQ(walked.headers.videoStream, c.videoStream);
    EXPECT_EQ(walked.headers.streamHeader.fccType.text(), "vids");
    EXPECT_EQ(walked.headers.streamHeader.fccHandler.text(), c.handler);
    EXPECT_EQ(walked.headers.streamHeader.dwRate, c.rate);
    EXPECT_EQ(walked.headers.bitmapHeader.biWidth, c.width);
    EXPECT_EQ(walked.headers.aviHeader.dwTotalFrames, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, KeptStream,
    ::testing::Values(
        KeptCase{"VideoOnly", riffFile(cat({headerList(videoStream({})), movieList(4)})), "00db", 0, "DIB ", 4, 12},
        KeptCase{"AudioAfterVideo",
                 riffFile(cat({headerList(cat({videoStream({}), audioStream()})), movieList(4)})), "00db", 0,
                 "DIB ", 4, 12},
        KeptCase{"AudioBeforeVideo",
                 riffFile(cat({headerList(cat({audioStream(), videoStream({.handler = "msvc", .width = 8})})),
                               movieList(8, "01dc")})),
                 "01dc", 1, "MSVC", 8, 12},
        KeptCase{"SecondVideoStream",
                 riffFile(cat({headerList(cat({videoStream({.width = 8, .rate = 15}),
                                               videoStream({.handler = "MSVC", .width = 12, .rate = 25})})),
                               movieList(8)})),
                 "00db", 0, "DIB ", 8, 15},
        // A format after an audio stream header that follows the video one
        // belongs to the audio stream.
        KeptCase{"FormatAfterInterveningHeader",
                 riffFile(cat({headerList(list("strl", cat({chunk("strh", streamHeader("vids", "DIB ", 1, 12)),
                                                            chunk("strh", streamHeader("auds", "\0\0\0\0"sv, 1, 8000)),
                                                            chunk("strf", bitmapHeader(161, 1, 24))}))),
                               movieList(4)})),
                 "00db", 0, "DIB ", 0, 12}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

// The kept records start with four 0xFF bytes in every code, so a file
// without stream headers names that code in its refusal (see the table), and
// a file with only an audio stream keeps no stream at all.
TEST(Walk, AudioOnlyKeepsNoStream) {
    const WalkOutcome walked = walk(riffFile(cat({headerList(audioStream()), movieList(4)})));
    EXPECT_FALSE(walked.answer);
    EXPECT_EQ(walked.headers.videoStream, -1);
    EXPECT_EQ(walked.headers.streamHeader.fccHandler.text(), kNoCode);
    EXPECT_EQ(walked.listing, joined(hdrlLines() + audioLines() + movieLines() + Lines{unsupported(kNoCode)}));
}

}  // namespace
}  // namespace reelpack
