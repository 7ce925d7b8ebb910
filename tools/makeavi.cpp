// makeavi: writes uncompressed AVI movies, to try reelpack on and to test it.
//
//   makeavi dib WIDTH HEIGHT FPS IN.bgr24 OUT.avi [--audio IN.s16le]
//           [--rate HZ] [--channels N] [--top-down]
//   makeavi sample OUT.avi [WIDTH HEIGHT FRAMES]
//   makeavi rle8|rle4|msvc8 WIDTH HEIGHT FPS IN.bgr24 OUT.avi [--key N]
//
// "dib" wraps raw frames, as `ffmpeg -f rawvideo -pix_fmt bgr24` writes them
// (WIDTH*HEIGHT*3 bytes each, top row first, pixels blue, green, red), into
// a "DIB " movie: 24 bits per pixel, rows stored bottom row first and padded
// to 4 bytes, frame chunks "00db".  IN may be "-" for standard input.  With
// --audio, 16-bit little-endian PCM follows each frame in a "01wb" chunk,
// as many samples as the frame lasts; audio beyond the last frame is left out.
// With --top-down the rows stay top row first and biHeight is negative.
//
// "sample" draws a short movie by itself (160x120, 48 frames, 12 fps by
// default): colour gradients, flat bands, a sliding bar and a bouncing ball.
//
// "rle8", "rle4" and "msvc8" take the same raw frames, reduce them to a
// fixed palette (3-3-2 for 256 colours; for RLE4 16 colours of one bit of
// red and blue and two of green) and code them as Microsoft RLE (8 or 4
// bits, biCompression 1 or 2, handler "mrle") or 8-bit Microsoft Video 1
// (handler "MSVC", biCompression "CRAM"; WIDTH and HEIGHT multiples of 4),
// frame chunks "00dc", the palette in "strf".  Every N-th frame (--key,
// 12 by default; 0 for the first only) is coded whole, the others as their
// changes to the frame before.
//
// The input is read and the output written one frame at a time, so inputs
// of any length fit in memory; the counts in the headers and the sizes of the
// RIFF and movie lists are patched in once the last frame is written.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "aviencode.h"
#include "aviwrite.h"

namespace {

using namespace reelpack::aviwrite;
namespace aviencode = reelpack::aviencode;


constexpr const char* kUsage =
    "usage: makeavi dib WIDTH HEIGHT FPS IN.bgr24 OUT.avi [--audio IN.s16le] [--rate HZ] [--channels N] "
    "[--top-down]\n"
    "       makeavi sample OUT.avi [WIDTH HEIGHT FRAMES]\n"
    "       makeavi rle8|rle4|msvc8 WIDTH HEIGHT FPS IN.bgr24 OUT.avi [--key N]\n";

// Largest picture side: the stream header keeps the frame's edges in 16 bits.
constexpr std::int32_t kMaxSide = 32767;
// A RIFF file's size field is 32 bits.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

// The arguments make no sense: print the usage, exit with status 2.
struct UsageError {};

// Something went wrong with a file: print the message, exit with status 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string describeErrno() { return std::strerror(errno); }

// ---- Files -----------------------------------------------------------------

// An input read in large blocks; "-" is standard input.
class InputFile {
public:
    explicit InputFile(const std::string& name) : name_(name) {
        file_ = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
        if (file_ == nullptr) throw ToolError("cannot open " + name + ": " + describeErrno());
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~InputFile() {
        if (file_ != stdin) std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Fills target as far as the input goes; fewer bytes only at its end.
    std::size_t read(std::uint8_t* target, std::size_t count) {
        const std::size_t got = std::fread(target, 1, count, file_);
        if (got < count && std::ferror(file_)) throw ToolError("cannot read " + name_ + ": " + describeErrno());
        return got;
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

// The output file.  Unless close() completes it, the file is removed, so a
// failed run leaves no half-written movie behind.
class OutputFile {
public:
    explicit OutputFile(const std::string& name) : name_(name) {
        file_ = std::fopen(name.c_str(), "wb");
        if (file_ == nullptr) throw ToolError("cannot create " + name + ": " + describeErrno());
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~OutputFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
            std::remove(name_.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::span<const std::uint8_t> data) {
        if (position_ + data.size() > kMaxFileSize)
            throw ToolError(name_ + ": the movie would pass the 4 GiB limit of an AVI file");
        if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) fail("write");
        position_ += data.size();
    }

    // Overwrites a 32-bit field written earlier, then returns to the end.
    void patchU32At(std::uint64_t offset, std::uint32_t value) {
        Bytes field;
        appendU32(field, value);
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) fail("seek in");
        if (std::fwrite(field.data(), 1, field.size(), file_) != field.size()) fail("write");
        if (std::fseek(file_, 0, SEEK_END) != 0) fail("seek in");
    }

    void close() {
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            std::remove(name_.c_str());
            fail("close");
        }
    }

    std::uint64_t position() const { return position_; }

private:
    [[noreturn]] void fail(const char* action) {
        throw ToolError("cannot " + std::string(action) + " " + name_ + ": " + describeErrno());
    }

    std::string name_;
    std::FILE* file_ = nullptr;
    std::uint64_t position_ = 0;
};

// ---- The AVI writer ----------------------------------------------------------

// How the frames are stored: uncompressed 24-bit, or one of the palettised codecs.
enum class Codec { dib, rle8, rle4, msvc8 };

struct MovieFormat {
    Codec codec = Codec::dib;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t fps = 0;
    bool topDown = false;
    std::optional<WaveFormat> audio;
};

std::size_t dibFrameBytes(const MovieFormat& format) {
    return dibRowStride(format.width, 24) * static_cast<std::size_t>(format.height);
}

// Writes the header list with zero counts and opens the movie list; frames
// and audio go out chunk by chunk; finish() adds idx1 and patches the counts
// and sizes that only the end of the movie tells.
class AviFileWriter {
public:
    AviFileWriter(const std::string& name, const MovieFormat& format) : file_(name), format_(format) {
        RiffWriter riff;
        riff.beginList("AVI ", "RIFF");
        headerOffsets_ = appendHeaderList(riff, mainHeader(), streams());
        const OpenList movieList = riff.beginList("movi");
        movieListSizeOffset_ = movieList.sizeOffset;
        movieTypeOffset_ = movieList.sizeOffset + 4;
        file_.write(riff.bytes());
    }

    void writeFrame(std::span<const std::uint8_t> dibFrame) {
        writeDataChunk(streamChunkId(0, format_.codec == Codec::dib ? "db" : "dc"), dibFrame);
        ++frames_;
    }

    void writeAudio(std::span<const std::uint8_t> samples) {
        writeDataChunk(streamChunkId(1, "wb"), samples);
        audioBytes_ += samples.size();
    }

    std::uint32_t frames() const { return frames_; }

    void finish() {
        const std::uint64_t movieListEnd = file_.position();
        RiffWriter index;
        appendIndex(index, index_);
        file_.write(index.bytes());

        file_.patchU32At(4, static_cast<std::uint32_t>(file_.position() - 8));
        file_.patchU32At(movieListSizeOffset_, static_cast<std::uint32_t>(movieListEnd - movieTypeOffset_));
        file_.patchU32At(headerOffsets_.mainHeader + AviMainHeader::kTotalFramesOffset, frames_);
        file_.patchU32At(headerOffsets_.streamHeaders[0] + AviStreamHeader::kLengthOffset, frames_);
        if (format_.audio)
            file_.patchU32At(headerOffsets_.streamHeaders[1] + AviStreamHeader::kLengthOffset,
                             static_cast<std::uint32_t>(audioBytes_ / format_.audio->blockAlign));
        file_.close();
    }

private:
    AviMainHeader mainHeader() const {
        AviMainHeader header;
        header.microSecPerFrame = 1000000 / format_.fps;
        header.flags = kAvifHasIndex | (format_.audio ? kAvifIsInterleaved : 0);
        header.streams = format_.audio ? 2 : 1;
        const auto frameBytes = static_cast<std::uint32_t>(dibFrameBytes(format_));
        header.suggestedBufferSize = frameBytes;
        header.maxBytesPerSec = frameBytes * format_.fps + (format_.audio ? format_.audio->avgBytesPerSec : 0);
        header.width = static_cast<std::uint32_t>(format_.width);
        header.height = static_cast<std::uint32_t>(format_.height);
        return header;
    }

    std::vector<StreamRecords> streams() const {
        const std::int32_t storedHeight = format_.topDown ? -format_.height : format_.height;
        std::vector<StreamRecords> records;
        if (format_.codec == Codec::dib) {
            records.push_back({makeVideoStreamHeader("DIB ", 1, format_.fps, 0, format_.width, format_.height,
                                                     static_cast<std::uint32_t>(dibFrameBytes(format_))),
                               toBytes(makeBitmapInfoHeader(format_.width, storedHeight, 24, kBiRgb))});
        } else {
            records.push_back(palettedStream());
        }
        if (format_.audio) records.push_back({makeAudioStreamHeader(*format_.audio, 0), toBytes(*format_.audio)});
        return records;
    }

    StreamRecords palettedStream() const {
        const bool fourBit = format_.codec == Codec::rle4;
        const FourCC compression = format_.codec == Codec::rle8   ? aviencode::kBiRle8
                                   : format_.codec == Codec::rle4 ? aviencode::kBiRle4
                                                                  : FourCC("CRAM");
        BitmapInfoHeader bitmap = makeBitmapInfoHeader(format_.width, format_.height, fourBit ? 4 : 8, compression);
        const Bytes palette = aviencode::paletteEntries(aviencode::fixedPaletteRgb(fourBit));
        bitmap.clrUsed = static_cast<std::uint32_t>(palette.size() / 4);
        StreamRecords records{makeVideoStreamHeader(format_.codec == Codec::msvc8 ? FourCC("MSVC") : FourCC("mrle"), 1,
                                                    format_.fps, 0, format_.width, format_.height,
                                                    static_cast<std::uint32_t>(dibFrameBytes(format_))),
                              toBytes(bitmap)};
        records.format.insert(records.format.end(), palette.begin(), palette.end());
        return records;
    }

    void writeDataChunk(FourCC id, std::span<const std::uint8_t> data) {
        const auto size = static_cast<std::uint32_t>(data.size());
        index_.push_back({id, kAviifKeyframe, static_cast<std::uint32_t>(file_.position() - movieTypeOffset_), size});
        const auto head = chunkHead(id, size);
        file_.write(head);
        file_.write(data);
        if (size % 2 == 1) file_.write(std::array<std::uint8_t, 1>{0});
    }

    OutputFile file_;
    MovieFormat format_;
    HeaderListOffsets headerOffsets_;
    std::uint64_t movieListSizeOffset_ = 0;
    std::uint64_t movieTypeOffset_ = 0;
    std::vector<IndexEntry> index_;
    std::uint32_t frames_ = 0;
    std::uint64_t audioBytes_ = 0;
};

// ---- Arguments ---------------------------------------------------------------

std::int64_t parseNumber(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) throw UsageError{};
    return value;
}

std::int32_t parseSide(std::string_view text) { return static_cast<std::int32_t>(parseNumber(text, 1, kMaxSide)); }

// ---- "dib": raw frames to an AVI -------------------------------------------

// Sample blocks that frame number frame lasts, so that the audio keeps pace
// with the video without drifting: the running total is rounded, not each share.
std::uint64_t samplesForFrame(std::uint64_t frame, std::uint32_t sampleRate, std::uint32_t fps) {
    return (frame + 1) * sampleRate / fps - frame * sampleRate / fps;
}

int runDib(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::optional<std::string> audioName;
    std::uint32_t sampleRate = 8000;
    std::uint16_t channels = 1;
    bool topDown = false;
    bool audioShaped = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--top-down") {
            topDown = true;
        } else if (arg == "--audio" && hasValue) {
            audioName = args[++i];
        } else if (arg == "--rate" && hasValue) {
            sampleRate = static_cast<std::uint32_t>(parseNumber(args[++i], 1, 1000000));
            audioShaped = true;
        } else if (arg == "--channels" && hasValue) {
            channels = static_cast<std::uint16_t>(parseNumber(args[++i], 1, 16));
            audioShaped = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            throw UsageError{};
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 5 || (audioShaped && !audioName)) throw UsageError{};

    MovieFormat format;
    format.width = parseSide(positional[0]);
    format.height = parseSide(positional[1]);
    format.fps = static_cast<std::uint32_t>(parseNumber(positional[2], 1, 1000));
    format.topDown = topDown;
    if (audioName) format.audio = makePcmFormat(channels, sampleRate, 16);

    InputFile video(positional[3]);
    std::optional<InputFile> audio;
    if (audioName) audio.emplace(*audioName);
    AviFileWriter avi(positional[4], format);

    const std::size_t rawFrameBytes = static_cast<std::size_t>(format.width) * 3 * static_cast<std::size_t>(format.height);
    Bytes rawFrame(rawFrameBytes);
    Bytes dibFrame;
    Bytes samples;
    for (;;) {
        const std::size_t got = video.read(rawFrame.data(), rawFrame.size());
        if (got == 0) break;
        if (got < rawFrameBytes)
            throw ToolError(video.name() + ": short frame " + std::to_string(avi.frames()) + ": " +
                            std::to_string(got) + " of " + std::to_string(rawFrameBytes) + " bytes");
        dibFrame.clear();
        appendDibFrame(dibFrame, rawFrame.data(), format.width, format.height, format.topDown);
        avi.writeFrame(dibFrame);

        if (audio) {
            const std::size_t blockAlign = format.audio->blockAlign;
            samples.resize(samplesForFrame(avi.frames() - 1, sampleRate, format.fps) * blockAlign);
            const std::size_t audioGot = audio->read(samples.data(), samples.size());
            samples.resize(audioGot / blockAlign * blockAlign);
            if (!samples.empty()) avi.writeAudio(samples);
        }
    }
    if (avi.frames() == 0) throw ToolError(video.name() + ": no frame in the input");
    avi.finish();
    std::printf("%s: %u frames of %dx%d at %u fps\n", positional[4].c_str(), avi.frames(), format.width,
                format.height, format.fps);
    return 0;
}

// ---- "rle8", "rle4", "msvc8": raw frames to a palettised movie ------------------


// A BGR frame (top row first) as indexes of the fixed palette, by keeping
// the top bits of each channel.
void reduceToPalette(const Bytes& bgr, Bytes& indexes, bool sixteenColours) {
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const std::uint8_t blue = bgr[3 * i];
        const std::uint8_t green = bgr[3 * i + 1];
        const std::uint8_t red = bgr[3 * i + 2];
        indexes[i] = sixteenColours ? static_cast<std::uint8_t>((red >> 7) << 3 | (green >> 6) << 1 | blue >> 7)
                                    : static_cast<std::uint8_t>((red & 0xE0) | (green >> 5) << 2 | blue >> 6);
    }
}

int runPaletted(Codec codec, const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::uint32_t keyInterval = 12;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) {
            keyInterval = static_cast<std::uint32_t>(parseNumber(args[++i], 0, 1000000));
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i][1] == '-') {
            throw UsageError{};
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 5) throw UsageError{};
    MovieFormat format;
    format.codec = codec;
    format.width = parseSide(positional[0]);
    format.height = parseSide(positional[1]);
    format.fps = static_cast<std::uint32_t>(parseNumber(positional[2], 1, 1000));
    if (codec == Codec::msvc8 && (format.width % 4 != 0 || format.height % 4 != 0)) throw UsageError{};

    InputFile video(positional[3]);
    AviFileWriter avi(positional[4], format);
    const auto width = static_cast<std::size_t>(format.width);
    const auto height = static_cast<std::size_t>(format.height);
    Bytes rawFrame(width * height * 3);
    Bytes picture(width * height);
    Bytes previous(width * height);
    for (;;) {
        const std::size_t got = video.read(rawFrame.data(), rawFrame.size());
        if (got == 0) break;
        if (got < rawFrame.size())
            throw ToolError(video.name() + ": short frame " + std::to_string(avi.frames()) + ": " +
                            std::to_string(got) + " of " + std::to_string(rawFrame.size()) + " bytes");
        reduceToPalette(rawFrame, picture, codec == Codec::rle4);
        const bool key = avi.frames() == 0 || (keyInterval != 0 && avi.frames() % keyInterval == 0);
        const std::uint8_t* before = key ? nullptr : previous.data();
        avi.writeFrame(codec == Codec::rle8   ? aviencode::encodeRle8(picture.data(), before, width, height)
                       : codec == Codec::rle4 ? aviencode::encodeRle4(picture.data(), before, width, height)
                                              : aviencode::encodeMsvc8(picture.data(), before, width, height));
        previous.swap(picture);
    }
    if (avi.frames() == 0) throw ToolError(video.name() + ": no frame in the input");
    avi.finish();
    std::printf("%s: %u frames of %dx%d at %u fps\n", positional[4].c_str(), avi.frames(), format.width,
                format.height, format.fps);
    return 0;
}

// ---- "sample": a synthetic movie ---------------------------------------------

struct Colour {
    std::uint8_t red, green, blue;
};

void paint(Bytes& topDownBgr, std::int32_t width, std::int32_t x, std::int32_t y, Colour colour) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    topDownBgr[at] = colour.blue;
    topDownBgr[at + 1] = colour.green;
    topDownBgr[at + 2] = colour.red;
}

// One frame of the sample movie, top row first, BGR.  The upper three
// quarters hold a red-green gradient under a sliding bar and a bouncing
// ball; the lower quarter is a row of flat colour blocks.  Most pixels stay
// the same from frame to frame, as in real footage.
void drawSampleFrame(Bytes& topDownBgr, std::int32_t width, std::int32_t height, std::int32_t frame,
                     std::int32_t frameCount) {
    const std::int32_t sceneHeight = std::max(1, height * 3 / 4);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            Colour colour;
            if (y < sceneHeight) {
                colour = {static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)),
                          static_cast<std::uint8_t>(y * 255 / std::max(1, sceneHeight - 1)), 96};
            } else {
                static constexpr Colour kBlocks[] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                                     {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
                colour = kBlocks[x * 8 / width];
            }
            paint(topDownBgr, width, x, y, colour);
        }
    }

    // A bar that slides from the left edge to the right one over the movie.
    // Positions along the movie are worked out in 64 bits: side x frame
    // number can pass 2^31.
    const std::int64_t travel = std::max(1, frameCount - 1);
    const std::int32_t barWidth = std::max(1, width / 16);
    const auto barLeft = static_cast<std::int32_t>(std::int64_t{width - barWidth} * frame / travel);
    for (std::int32_t y = 0; y < sceneHeight; ++y)
        for (std::int32_t x = barLeft; x < barLeft + barWidth; ++x) paint(topDownBgr, width, x, y, {255, 255, 255});

    // A ball that bounces between the top and the bottom of the scene while
    // drifting right to left.
    const std::int32_t radius = std::max(1, std::min(width, sceneHeight) / 6);
    const auto centreX = static_cast<std::int32_t>(width - 1 - std::int64_t{width - 1} * frame / travel);
    const std::int32_t span = std::max(1, sceneHeight - 2 * radius);
    const auto phase = static_cast<std::int32_t>(std::int64_t{frame} * span / 8 % (2 * span));
    const std::int32_t centreY = radius + (phase < span ? phase : 2 * span - phase);
    for (std::int32_t y = std::max(0, centreY - radius); y <= std::min(sceneHeight - 1, centreY + radius); ++y)
        for (std::int32_t x = std::max(0, centreX - radius); x <= std::min(width - 1, centreX + radius); ++x)
            if ((x - centreX) * (x - centreX) + (y - centreY) * (y - centreY) <= radius * radius)
                paint(topDownBgr, width, x, y, {255, 64, 0});
}

int runSample(const std::vector<std::string>& args) {
    if (args.size() != 1 && args.size() != 4) throw UsageError{};
    MovieFormat format;
    format.width = 160;
    format.height = 120;
    format.fps = 12;
    std::int32_t frameCount = 48;
    if (args.size() == 4) {
        format.width = parseSide(args[1]);
        format.height = parseSide(args[2]);
        frameCount = static_cast<std::int32_t>(parseNumber(args[3], 1, 100000));
    }

    AviFileWriter avi(args[0], format);
    Bytes picture(static_cast<std::size_t>(format.width) * 3 * static_cast<std::size_t>(format.height));
    Bytes dibFrame;
    for (std::int32_t frame = 0; frame < frameCount; ++frame) {
        drawSampleFrame(picture, format.width, format.height, frame, frameCount);
        dibFrame.clear();
        appendDibFrame(dibFrame, picture.data(), format.width, format.height);
        avi.writeFrame(dibFrame);
    }
    avi.finish();
    std::printf("%s: %u frames of %dx%d at %u fps\n", args[0].c_str(), avi.frames(), format.width, format.height,
                format.fps);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) throw UsageError{};
        const std::string command = argv[1];
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (command == "dib") return runDib(args);
        if (command == "sample") return runSample(args);
        if (command == "rle8") return runPaletted(Codec::rle8, args);
        if (command == "rle4") return runPaletted(Codec::rle4, args);
        if (command == "msvc8") return runPaletted(Codec::msvc8, args);
        throw UsageError{};
    } catch (const UsageError&) {
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "makeavi: %s\n", error.what());
        return 1;
    }
}
