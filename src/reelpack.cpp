#include "reelpack.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "bestcolour.h"
#include "byterun.h"
#include "fli.h"
#include "flidelta.h"
#include "msvc.h"
#include "palette.h"

#ifndef REELPACK_VERSION
#define REELPACK_VERSION "0"
#endif

namespace reelpack {

// ---- where the output goes ----

namespace {

// The temporary file an interrupt must remove.  Plain storage, so that the
// signal handler touches nothing but async-signal-safe calls.
char gTemporaryPath[PATH_MAX + 1];
volatile std::sig_atomic_t gTemporaryActive = 0;

extern "C" void removeTemporaryAndDie(int signalNumber) {
    if (gTemporaryActive) ::unlink(gTemporaryPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void guardTemporary(const std::string& path) {
    if (path.size() > PATH_MAX) return;
    gTemporaryActive = 0;
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
    gTemporaryActive = 1;
    // A signal the program was started with ignored (nohup, a background job
    // of a shell) stays ignored: the run goes on and finishes the file.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        std::signal(signalNumber, removeTemporaryAndDie);
    }
}

void releaseTemporary() { gTemporaryActive = 0; }

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

FileOutputTarget::FileOutputTarget(std::string outputName) : outputName_(std::move(outputName)) {}

FileOutputTarget::~FileOutputTarget() { discard(); }

OutputStream& FileOutputTarget::create() {
    std::string pattern = folderOf(outputName_) + "/.reelpack-XXXXXX";
    // No interrupt between creating the file and guarding it.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signalNumber);
    ::sigprocmask(SIG_BLOCK, &interrupts, &previous);
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor >= 0) {
        temporaryName_ = pattern;
        guardTemporary(temporaryName_);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (descriptor < 0) throw FileError("cannot create a file beside " + outputName_);
    // mkstemp makes the file private; the finished file gets the permissions
    // that creating it under its own name would have given.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    output_ = std::make_unique<FileOutput>(descriptor, temporaryName_);
    return *output_;
}

void FileOutputTarget::finish() {
    if (!output_) throw FileError("no output to finish");
    output_->close();
    output_.reset();
    if (::rename(temporaryName_.c_str(), outputName_.c_str()) != 0) {
        throw FileError("cannot rename the output to " + outputName_);
    }
    temporaryName_.clear();
    releaseTemporary();
}

void FileOutputTarget::discard() noexcept {
    output_.reset();
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
        releaseTemporary();
    }
}

OutputStream& MemoryOutputTarget::create() {
    output_ = std::make_unique<MemoryOutput>();
    output_->failAfter(failAfter_);
    return *output_;
}

// ---- the movie's shape, checked before anything is written ----

namespace {

enum class Codec { Dib, Msvc };

struct MovieShape {
    Codec codec = Codec::Dib;
    std::int32_t width = 0;
    std::int32_t height = 0;      // magnitude
    bool topDown = false;         // a "DIB " picture stored top row first
    std::int32_t bitDepth = 0;
    std::int32_t frameCount = 0;  // F
    std::size_t pixelCount = 0;   // P
    std::uint16_t delay = 0;      // milliseconds from one frame to the next
};

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

MovieShape checkMovie(const AviHeaders& headers, const Options& options) {
    MovieShape shape;
    const Mybmihdr& format = headers.bitmapHeader;
    const Mystrhdr& stream = headers.streamHeader;
    shape.codec = stream.fccHandler.is("MSVC") ? Codec::Msvc : Codec::Dib;
    const std::int64_t width = format.biWidth;
    const std::int64_t height = format.biHeight;
    if (width <= 0 || height == 0) {
        throw RunFailure("AVI picture size " + sizeText(width, height) + " has no pixels to convert");
    }
    const std::int64_t heightMagnitude = height < 0 ? -height : height;
    if (width > 65535 || heightMagnitude > 65535) {
        throw RunFailure("AVI picture size " + sizeText(width, height) +
                         " is too large for FLC (65535 x 65535 at most)");
    }
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(width * heightMagnitude);
    if (pixelCount > options.maxPixels) {
        throw RunFailure("AVI picture size " + sizeText(width, height) + " is too large to convert");
    }
    shape.width = static_cast<std::int32_t>(width);
    shape.height = static_cast<std::int32_t>(heightMagnitude);
    shape.pixelCount = static_cast<std::size_t>(pixelCount);
    shape.bitDepth = format.biBitCount;
    if (shape.codec == Codec::Dib) {
        if (shape.bitDepth != 24) {
            throw RunFailure("DIB video must have 24 bits per pixel, not " + std::to_string(shape.bitDepth));
        }
        shape.topDown = height < 0;
    } else {
        if (shape.bitDepth != 16) {
            throw RunFailure("MSVC video must have 16 bits per pixel, not " + std::to_string(shape.bitDepth));
        }
        if (height < 0) {
            throw RunFailure("MSVC video with a negative height (" + std::to_string(height) +
                             ") is not supported");
        }
    }
    const std::int32_t totalFrames = headers.aviHeader.dwTotalFrames;
    if (totalFrames <= 0 || totalFrames > 65535) {
        throw RunFailure("AVI frame count must be 1 to 65535, not " + std::to_string(totalFrames));
    }
    shape.frameCount = totalFrames;
    const std::int64_t delay = stream.dwRate > 0 && stream.dwScale >= 0
                                   ? static_cast<std::int64_t>(stream.dwScale) * 1000 / stream.dwRate
                                   : -1;
    if (delay < 0 || delay > 65535) {
        throw RunFailure("AVI frame rate " + std::to_string(stream.dwRate) + " / " +
                         std::to_string(stream.dwScale) + " is not supported");
    }
    shape.delay = static_cast<std::uint16_t>(delay);
    return shape;
}

// A stream's number as its chunk ids spell it: two decimal digits.
std::string streamNumberText(std::int32_t number) {
    const std::int32_t n = std::clamp(number, 0, 99);
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// ---- reading frame chunks from the movie list ----

// The movie list holds the frames of every stream, interleaved, and other
// chunks (JUNK, index pieces); "LIST rec " groups are entered.  A frame of
// the kept video stream has the id "NNdb" (uncompressed) or "NNdc"
// (compressed), NN being the stream's number in two digits.  The list ends
// at its declared size or at the end of the file.
class FrameReader {
public:
    FrameReader(InputStream& in, const AviHeaders& headers)
        : in_(in),
          end_(headers.movieListEnd),
          uncompressedId_(FourCC::of(streamNumberText(headers.videoStream) + "db")),
          compressedId_(FourCC::of(streamNumberText(headers.videoStream) + "dc")) {}

    // Moves to the next frame chunk and returns its size, or false when the
    // movie list holds no more frames.
    bool findFrame(std::uint32_t& size) {
        for (;;) {
            if (in_.position() + 8 > end_) return false;
            std::array<std::uint8_t, 8> head{};
            if (readRecords(in_, head.data(), head.size()) < head.size()) return false;
            FourCC id;
            std::memcpy(id.bytes.data(), head.data(), 4);
            const std::uint32_t chunkSize = getLe32(head.data() + 4);
            if (id.is("LIST")) {
                std::array<std::uint8_t, 4> type{};
                if (readRecords(in_, type.data(), type.size()) < type.size()) return false;
                continue;
            }
            if (id == uncompressedId_ || id == compressedId_) {
                size = chunkSize;
                return true;
            }
            skipForward(in_, static_cast<std::uint64_t>(chunkSize) + (chunkSize & 1u));
        }
    }

    // Reads `wanted` of the frame's `size` bytes into target and passes over
    // the rest and the pad byte.  False when the file ends inside the frame.
    bool readFrame(std::uint8_t* target, std::uint32_t size, std::uint32_t wanted) {
        const bool whole = readRecords(in_, target, wanted) == wanted;
        skipForward(in_, static_cast<std::uint64_t>(size - wanted) + (size & 1u));
        return whole;
    }

private:
    InputStream& in_;
    std::uint64_t end_;
    FourCC uncompressedId_;
    FourCC compressedId_;
};

// The most data a Video 1 frame can use: an eight-colour code (18 bytes) for
// every block, plus room for a few skip codes.  Anything beyond is never read.
std::uint32_t msvcFrameBound(const MovieShape& shape) {
    const std::uint64_t blocks = static_cast<std::uint64_t>((shape.width + 3) / 4) *
                                 static_cast<std::uint64_t>((shape.height + 3) / 4);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * 18 + 64, UINT32_MAX));
}

const char* methodText(std::uint16_t chunkType) {
    switch (chunkType) {
        case kChunkByteRun: return ". RLE  ";
        case kChunkDeltaFlc: return ". Delta ";
        default: return ". Copy ";
    }
}

// Everything one conversion holds; sized once.
struct Conversion {
    MovieShape shape;
    Options options;
    Palette palette{};         // the fixed palette
    BestColour best;           // "-best": the palette of the current frame
    Myflihdr fliHeader;
    Mypal palHeader;
    ByteBuffer indexFrame;     // the current picture
    ByteBuffer rgbFrame;       // the current "DIB " frame
    ByteBuffer chunkData;      // the current Video 1 frame
    ByteBuffer firstChunk;     // frame 0's data, for the ring frame
    ByteBuffer encodedFrame;   // the chosen body
    ByteBuffer previousFrame;  // "-delta": the picture before
    ByteBuffer deltaFrame;     // "-delta": the line-delta body
    DeltaFlcEncoder deltaEncoder;  // "-delta": its working memory
    ByteRunEncoder byteRunEncoder;  // "-delta": whole pictures, and its working memory
    std::uint16_t chunkType = kChunkCopy;  // the last frame's body: its chunk type
    std::int32_t bodyLength = 0;           // and its length
};

void allocateBuffers(Conversion& run) {
    const std::size_t pixels = run.shape.pixelCount;
    // A "-delta" body may pass the picture's size by a byte or two a line.
    const std::size_t longestBody =
        run.options.deltaFrames ? byteRunBodyBound(run.shape.width, run.shape.height) : pixels;
    run.indexFrame.assign(pixels, 0);
    run.encodedFrame.assign(longestBody, 0);
    if (run.shape.codec == Codec::Dib) {
        run.rgbFrame.assign(pixels * 3, 0);
    } else {
        run.chunkData.reserve(msvcFrameBound(run.shape));
    }
    if (run.options.deltaFrames) {
        run.previousFrame.assign(pixels, 0);
        run.deltaFrame.assign(longestBody, 0);
    }
}

// Reads the next frame of the movie list into the run's buffers.  Returns
// false when the movie list holds no more frames.  A frame of size 0 (a
// dropped frame) is found but leaves the picture as it was.
bool readNextFrame(Conversion& run, FrameReader& reader, std::int32_t frameNumber, bool& empty) {
    std::uint32_t size = 0;
    if (!reader.findFrame(size)) return false;
    empty = size == 0;
    if (run.shape.codec == Codec::Dib) {
        if (size != 0 && size != run.rgbFrame.size()) {
            throw RunFailure("DIB frame " + std::to_string(frameNumber) + " holds " + std::to_string(size) +
                             " bytes, not the " + std::to_string(run.rgbFrame.size()) + " of a " +
                             sizeText(run.shape.width, run.shape.height) + " picture");
        }
        return reader.readFrame(run.rgbFrame.data(), size, size);
    }
    const std::uint32_t wanted = std::min(size, msvcFrameBound(run.shape));
    run.chunkData.resize(wanted);
    return reader.readFrame(run.chunkData.data(), size, wanted);
}

// Paints a frame's data into the picture.
void decodeFrame(Conversion& run, const ByteBuffer& data) {
    const MovieShape& shape = run.shape;
    if (data.empty()) return;
    if (shape.codec == Codec::Msvc) {
        decodeMsvc(data.data(), data.size(), run.indexFrame.data(), run.indexFrame.size(), shape.width,
                   shape.height);
        return;
    }
    if (run.options.bestColour) {
        buildBestPalette(run.best, data.data(), data.size(), shape.width, shape.height, shape.bitDepth);
        convertDib24Nearest(run.best, data.data(), data.size(), run.indexFrame.data(),
                            run.indexFrame.size(), shape.width, shape.height, shape.bitDepth,
                            shape.topDown);
        return;
    }
    convertDib24(data.data(), data.size(), run.indexFrame.data(), run.indexFrame.size(), shape.width,
                 shape.height, shape.bitDepth, shape.topDown);
}

// Codes the picture; returns the chunk type and sets the body length.
// Frame 0 is COPY, every later frame BYTE_RUN unless that gives up.
// "-delta" files hold no COPY, which some players cannot show: their whole
// pictures are BYTE_RUN with literal packets, which never gives up.
std::uint16_t encodeWholeFrame(Conversion& run, std::int32_t frameNumber, std::int32_t& bodyLength) {
    const MovieShape& shape = run.shape;
    std::uint8_t* body = run.encodedFrame.data();
    if (run.options.deltaFrames) {
        bodyLength = run.byteRunEncoder.encode(run.indexFrame.data(), shape.width, shape.height, body,
                                               run.encodedFrame.size());
        return kChunkByteRun;
    }
    if (frameNumber > 0) {
        bodyLength = encodeByteRun(run.indexFrame.data(), body, run.encodedFrame.size(), shape.width,
                                   shape.height);
        if (bodyLength >= 0) return kChunkByteRun;
    }
    encodeCopy(run.indexFrame.data(), run.indexFrame.size(), body);
    bodyLength = static_cast<std::int32_t>(shape.pixelCount);
    return kChunkCopy;
}

// "-delta", after frame 0: the smaller of the line-delta body against the
// picture before and the BYTE_RUN body; a tie goes to the delta.
std::uint16_t encodeDeltaFrame(Conversion& run, std::int32_t& bodyLength) {
    const MovieShape& shape = run.shape;
    const std::int32_t deltaLength =
        run.deltaEncoder.encode(run.previousFrame.data(), run.indexFrame.data(), shape.width,
                                shape.height, run.deltaFrame.data(), run.deltaFrame.size());
    if (deltaLength < 0) return encodeWholeFrame(run, 1, bodyLength);
    // BYTE_RUN wins only when it is shorter: offered one byte less than the
    // delta, it gives up as soon as it cannot be, without coding the whole
    // picture.  Every BYTE_RUN line takes 3 bytes at least, so a delta that
    // small wins without trying.
    bodyLength = deltaLength;
    if (deltaLength <= 3 * static_cast<std::int64_t>(shape.height)) return kChunkDeltaFlc;
    const std::int32_t byteRunLength =
        run.byteRunEncoder.encode(run.indexFrame.data(), shape.width, shape.height, run.encodedFrame.data(),
                                  static_cast<std::size_t>(deltaLength) - 1);
    if (byteRunLength < 0) return kChunkDeltaFlc;
    bodyLength = byteRunLength;
    return kChunkByteRun;
}

std::uint16_t encodeFrame(Conversion& run, std::int32_t frameNumber, std::int32_t& bodyLength) {
    if (run.options.deltaFrames && frameNumber > 0) return encodeDeltaFrame(run, bodyLength);
    return encodeWholeFrame(run, frameNumber, bodyLength);
}

// The size fields and frame offsets of an FLC file are 32-bit: no file
// grows past this.
constexpr std::uint64_t kMaxFlcFileSize = UINT32_MAX;

// Codes the picture, picks the body and writes the frame.  A frame past the
// end of the movie list (sameAsBefore) repeats the frame before it, whose
// picture and the picture before that are the ones this frame would be coded
// from: its body is written again as it stands, so that a short file whose
// header claims thousands of frames costs no coding per frame.
void writeFrame(Conversion& run, OutputStream& out, std::int32_t frameNumber, bool sameAsBefore,
                Console& console) {
    if (!sameAsBefore) run.chunkType = encodeFrame(run, frameNumber, run.bodyLength);
    const std::uint16_t chunkType = run.chunkType;
    const std::int32_t bodyLength = run.bodyLength;
    if (run.options.debugMode) console.line() << frameNumber << methodText(chunkType) << bodyLength;
    const std::uint8_t* body = chunkType == kChunkDeltaFlc ? run.deltaFrame.data() : run.encodedFrame.data();
    const bool withPalette = frameNumber == 0 || run.options.bestColour;
    const std::uint64_t frameSize = static_cast<std::uint64_t>(bodyLength) +
                                    (withPalette ? kFrameOverheadWithPalette : kFrameOverhead);
    if (out.position() + frameSize > kMaxFlcFileSize) {
        throw RunFailure("The FLC file would grow past 4 GiB at frame " + std::to_string(frameNumber) +
                         "; its 32-bit sizes hold no more");
    }
    if (run.options.deltaFrames && frameNumber == 1) {
        run.fliHeader.oframe2 = static_cast<std::uint32_t>(out.position());
    }
    const Palette& palette = run.options.bestColour ? run.best.palette : run.palette;
    writeFlcFrame(out, body, bodyLength, chunkType, withPalette, run.palHeader, palette);
    if (run.options.deltaFrames) {
        std::copy(run.indexFrame.begin(), run.indexFrame.end(), run.previousFrame.begin());
    }
}

// "-delta" files carry what the format's reference writer leaves in the
// header once the file is complete: the real length, the offsets of frames
// 0 and 1 (players loop back to frame 1 after the ring frame), and the
// flags "finished" and "looped".
void finishDeltaHeader(Conversion& run, OutputStream& out) {
    run.fliHeader.size = static_cast<std::uint32_t>(out.position());
    run.fliHeader.oframe1 = Myflihdr::kSize;
    run.fliHeader.flags = 3;
    out.seekTo(0);
    writeFlcHeader(out, run.fliHeader);
}

void convertAllFrames(Conversion& run, InputStream& in, const AviHeaders& headers,
                      OutputTarget& target, Console& console) {
    const MovieShape& shape = run.shape;
    if (run.options.bestColour && shape.codec == Codec::Msvc) {
        console.line() << "Best colour mode only works with uncompressed 24bit AVI files";
        run.options.bestColour = false;
    }
    allocateBuffers(run);
    if (!run.options.bestColour) makePalette332(run.palette);
    fillFlcHeader(headers.aviHeader, headers.streamHeader, headers.bitmapHeader, run.fliHeader,
                  run.palHeader);
    // The delay as checked, worked out in 64 bits: with a fine time base (a
    // dwScale of 10000000 for 100 ns) dwScale x 1000 passes 32 bits while
    // the delay itself fits the field.
    run.fliHeader.speed = shape.delay;

    OutputStream& out = target.create();
    console.line() << "Saving as " << target.name();
    writeFlcHeader(out, run.fliHeader);

    FrameReader reader(in, headers);
    const ByteBuffer& frameData = shape.codec == Codec::Dib ? run.rgbFrame : run.chunkData;
    const std::int32_t frameCount = shape.frameCount;
    bool movieListUsedUp = false;
    for (std::int32_t frameNumber = 0; frameNumber <= frameCount; ++frameNumber) {
        const bool sameAsBefore = movieListUsedUp && frameNumber < frameCount;
        if (frameNumber == frameCount) {
            // The ring frame: frame 0's data once more, through which a
            // player loops back to the start.
            if (run.options.debugMode) console.line() << "Ring/Loop Frame:";
            decodeFrame(run, run.firstChunk);
        } else if (!movieListUsedUp) {
            bool empty = false;
            if (readNextFrame(run, reader, frameNumber, empty)) {
                if (!empty) decodeFrame(run, frameData);
                if (frameNumber == 0 && !empty) run.firstChunk = frameData;
            } else {
                // The rest of the frames repeat the last picture.
                movieListUsedUp = true;
                if (frameNumber == 0) {
                    throw RunFailure("The movie list holds no frames of video stream " +
                                     streamNumberText(headers.videoStream));
                }
                console.line() << "Warning: the movie list holds only " << frameNumber << " of "
                               << frameCount << " frames; the last picture is repeated";
            }
        }
        writeFrame(run, out, frameNumber, sameAsBefore, console);
    }
    if (run.options.deltaFrames) finishDeltaHeader(run, out);
    target.finish();
}

}  // namespace

void convertFrames(InputStream& in, const AviHeaders& headers, OutputTarget& target, Options options,
                   Console& console) {
    Conversion run;
    run.shape = checkMovie(headers, options);
    run.options = options;
    try {
        convertAllFrames(run, in, headers, target, console);
    } catch (const std::bad_alloc&) {
        throw RunFailure("Not enough memory to convert a picture of " +
                         sizeText(run.shape.width, run.shape.height));
    }
}

int runOnStreams(InputStream& in, OutputTarget& target, const Options& options, Console& console) {
    AviHeaders headers;
    // The outer scope: the RIFF header (never examined) and the header walk.
    try {
        skipForward(in, 12);
        if (!walkAviHeaders(in, headers, console)) return kStatusFailed;
    } catch (const FileError&) {
        console.line() << "Exception caught opening input file!";
        return kStatusFailed;
    }
    // The inner scope: the output is dropped on every way out but success.
    try {
        convertFrames(in, headers, target, options, console);
        return kStatusConverted;
    } catch (const FileError&) {
        target.discard();
        console.line() << "Exception caught creating output file!";
    } catch (const RunFailure& failure) {
        target.discard();
        console.line() << failure.what();
    }
    return kStatusFailed;
}

namespace {

void printUsage(Console& console) {
    console.line() << "Usage: reelpack [option] myfile.avi";
    console.line() << "";
    console.line() << "Options:";
    console.line() << "\t-debug : Lists frame method and sizes";
    console.line() << "\t-best : Gives every frame a palette of its own colours";
    console.line() << "\t-delta : Codes later frames as changes to the one before";
    console.line() << "";
    console.line() << "Avi should be uncompressed or MSVC encoded and the width divisble by 4.";
}

bool somethingExists(const std::string& name) {
    struct stat status;
    return !name.empty() && ::stat(name.c_str(), &status) == 0;
}

}  // namespace

int runReelpack(const std::vector<std::string>& arguments, Console& console) {
    console.line() << "Reelpack " REELPACK_VERSION " - AVI to FLC converter";
    console.line() << std::string(55, '-');
    if (arguments.size() < 2) {
        printUsage(console);
        return kStatusUsage;
    }

    // Options may stand anywhere; the last file name wins; a name spelled
    // like argument 0 is skipped.
    Options options;
    std::string inputName;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.empty() && argument[0] == '-') {
            if (argument == "-debug") options.debugMode = true;
            else if (argument == "-best") options.bestColour = true;
            else if (argument == "-delta") options.deltaFrames = true;
            continue;
        }
        if (argument == arguments[0]) continue;
        inputName = argument;
    }

    if (!somethingExists(inputName)) {
        console.line() << "Could not find the file " << inputName;
        return kStatusFailed;
    }
    const std::string outputName = inputName + ".flc";
    console.line() << "In: " << inputName;
    console.line() << "Out: " << outputName;

    try {
        FileInput input(inputName);
        int status = kStatusFailed;
        {
            FileOutputTarget target(outputName);
            status = runOnStreams(input, target, options, console);
        }
        input.close();
        return status;
    } catch (const FileError&) {
        console.line() << "Exception caught opening input file!";
        return kStatusFailed;
    }
}

}  // namespace reelpack
