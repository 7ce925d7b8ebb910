// The run of one conversion: the checks of the movie, the stages, the frame loop,
// the two guarded scopes, the reasons a run is refused, and the command line.
#include "run/reelpack.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <sys/stat.h>

#include "avi/movielist.h"
#include "colour/colourstage.h"
#include "flc/flcfile.h"
#include "codecs/decoders.h"
#include "codecs/mjpeg.h"
#include "flc/fliwriter.h"
#include "flc/flifile.h"
#include "flc/flcwriter.h"
#include "colour/moviepalette.h"
#include "run/commandline.h"
#include "run/framefeed.h"
#include "run/frametiming.h"
#include "run/heldpalette.h"
#include "run/progress.h"

#ifndef REELPACK_VERSION
#define REELPACK_VERSION "0"
#endif

namespace reelpack {

// ---- the movie's shape, checked before anything is written ----

namespace {

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The movie as the run converts it: the stream's form, checked, and what the
// FLC header says of it.
struct MovieShape {
    MovieForm form;
    FlcMovie flc;
};

MovieForm checkPictureSize(const AviHeaders& headers, const Options& options) {
    const Mybmihdr& format = headers.bitmapHeader;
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
    MovieForm form;
    form.handler = headers.streamHeader.fccHandler;
    form.width = static_cast<std::int32_t>(width);
    form.height = static_cast<std::int32_t>(heightMagnitude);
    form.topDown = height < 0;
    form.bitDepth = format.biBitCount;
    form.pixelCount = static_cast<std::size_t>(pixelCount);
    form.compression = static_cast<std::uint32_t>(format.biCompression);
    form.coloursUsed = static_cast<std::uint32_t>(format.biClrUsed);
    form.colourTable = &headers.formatPalette;
    return form;
}

// The frame count and the delay between frames, as the FLC header holds
// them.  An OpenDML file counts its frames in "dmlh" (the main header counts
// those of the first part only).  A count of 0 (a movie written to a pipe)
// means "count as you read": the header gets the count at the end.  The
// main header counts the frames of the longest stream: with more than one
// video stream, the kept one's own length, when shorter, is its count.
FlcMovie checkTiming(const AviHeaders& headers, bool ownRate) {
    const Mystrhdr& stream = headers.streamHeader;
    std::int64_t totalFrames = headers.aviHeader.dwTotalFrames;
    if (totalFrames >= 0 && headers.odmlTotalFrames > totalFrames) totalFrames = headers.odmlTotalFrames;
    if (headers.videoStreamCount > 1 && stream.dwLength > 0 && stream.dwLength < totalFrames) {
        totalFrames = stream.dwLength;
    }
    if (totalFrames < 0 || totalFrames > 65535) {
        throw RunFailure("AVI frame count must be 1 to 65535, not " + std::to_string(totalFrames));
    }
    // The movie's own delay goes into an FLC header only at its own rate.
    if (stream.dwRate <= 0 || stream.dwScale < 0 || (ownRate && flcSpeed(stream.dwScale, stream.dwRate) > 65535)) {
        throw RunFailure("AVI frame rate " + std::to_string(stream.dwRate) + " / " +
                         std::to_string(stream.dwScale) + " is not supported");
    }
    FlcMovie flc = flcMovieOf(headers.aviHeader, headers.streamHeader, headers.bitmapHeader);
    flc.frames = static_cast<std::uint16_t>(totalFrames);
    return flc;
}

std::string shellWord(const std::string& name);

// The timing of the output: the movie's own frames at its own delay in
// milliseconds, or retimed to FLI's ticks of 1/70 s or to "-fps RATE".  A
// delay or an output frame count the file cannot hold is refused here,
// before the output is made.
FrameTiming chooseTiming(const AviHeaders& headers, const FlcMovie& flc, const Options& options) {
    if (!options.fliOutput && !options.frameRate.given()) return FrameTiming::everyFrame(flc.speed);
    const Mystrhdr& stream = headers.streamHeader;
    const std::uint32_t ticks = options.fliOutput ? kFliTicksPerSecond : 1000;
    const FrameTiming timing = FrameTiming::retimed(stream.dwScale, stream.dwRate, ticks, options.frameRate);
    const char* unit = options.fliOutput ? "/70 s" : " ms";
    if (timing.delay() > 65535) {
        throw RunFailure("A delay of " + std::to_string(timing.delay()) + unit +
                         " between frames is more than the file's 65535" + unit + ": ask for a higher -fps");
    }
    if (flc.frames > 0 && timing.outputFrames(flc.frames) > 65535) {
        throw RunFailure("At this rate the movie takes " + std::to_string(timing.outputFrames(flc.frames)) +
                         " frames, more than the 65535 a file can hold: ask for a lower -fps");
    }
    return timing;
}

// The ffmpeg filter that makes a picture of width x height FLI's 320 x 200,
// keeping its shape: 320 x 200 shows as 4:3, so a movie of another shape is
// scaled to fit inside it and padded with black.
std::string fliScaleFilter(std::int64_t width, std::int64_t height) {
    if (width * 3 == height * 4) return "scale=320:200";
    std::int64_t scaledWidth = 320, scaledHeight = 200;
    if (width * 3 > height * 4) {
        scaledHeight = std::max<std::int64_t>(1, (800 * height + 3 * width / 2) / (3 * width));
    } else {
        scaledWidth = std::max<std::int64_t>(1, (240 * width + height / 2) / height);
    }
    return "scale=" + std::to_string(scaledWidth) + ":" + std::to_string(scaledHeight) + ",pad=320:200:" +
           std::to_string((320 - scaledWidth) / 2) + ":" + std::to_string((200 - scaledHeight) / 2);
}

// FLI pictures are 320 x 200: another size is refused, with the command
// that makes the movie that size.
void checkFliSize(const MovieForm& form, const Options& options, const std::string& outputName) {
    if (form.width == kFliWidth && form.height == kFliHeight) return;
    const std::string movie = options.movieName.empty() ? "MOVIE.avi" : shellWord(options.movieName);
    throw RunFailure("FLI pictures are 320 x 200, not " + sizeText(form.width, form.height),
                     "FLI pictures are 320 x 200; make the movie that size first: ffmpeg -i " + movie +
                         " -vf \"" + fliScaleFilter(form.width, form.height) +
                         "\" -c:v rawvideo -pix_fmt bgr24 -f avi - | reelpack -fli -o " + shellWord(outputName) +
                         " -");
}

// Everything one conversion holds; sized once.
struct Conversion {
    MovieShape shape;
    Options options;
    std::unique_ptr<FrameDecoder> decoder;
    std::unique_ptr<ColourStage> colour;
    std::unique_ptr<MovieWriter> writer;
    FrameTiming timing;     // which movie frame each output frame shows
    PaletteDepth depth = PaletteDepth::Full8;  // how the output stores its palette
    ByteBuffer picture;     // the current 8-bit picture
    ByteBuffer firstChunk;  // frame 0's bytes, for the ring frame
    Palette moviePalette{}; // "-global": the palette made for the whole movie
};

// A held palette as the output shows it: its colours are what the stage
// searches against and writes (in a 6-bit file, each as its 6 bits show it).
HeldPalette shownHeld(HeldPalette held, PaletteDepth depth) {
    held.colours = shownPalette(held.colours, depth);
    return held;
}

// Decodes one frame into the picture.  A frame the decoder could not decode
// (in whole or in part) gets a warning line when a console is given: the
// first pass of "-global" and the ring frame leave it out, as the frame has
// its line from the frame loop.
void decodeFrame(Conversion& run, std::span<const std::uint8_t> data, Console* console = nullptr, std::int32_t frameNumber = 0) {
    if (data.empty()) return;
    run.decoder->decode(data.data(), data.size(), *run.colour, run.picture.data(), run.picture.size());
    const std::string warning = run.decoder->takeWarning();
    if (console != nullptr && !warning.empty()) {
        console->line() << "Warning: frame " << frameNumber << ": " << warning;
    }
}

// Hands the picture (unchanged: the one before) to the writer.
void writeFrame(Conversion& run, OutputStream& out, std::int32_t frameNumber, bool pictureUnchanged,
                Console& console) {
    FrameToWrite frame;
    frame.frameNumber = frameNumber;
    // A stage that maps the decoder's pixel values shows the picture through its map.
    frame.picture = run.colour->shownPicture(run.picture.data(), run.picture.size());
    frame.pictureUnchanged = pictureUnchanged && !run.colour->shownMapChanged();
    frame.palette = &run.colour->palette();
    const bool paletteChanged = run.colour->takePaletteChange();
    frame.paletteNew = run.colour->paletteWithEveryFrame() || paletteChanged;
    run.writer->writeFrame(out, frame, run.options.debugMode ? &console : nullptr);
}

// The ring frame, after the movie's last frame: frame 0's data once more
// (with frame 0's palette), through which a player loops back to the start.
void writeRingFrame(Conversion& run, OutputStream& out, std::int32_t frameNumber, const Palette& firstPalette,
                    Console& console) {
    if (run.options.debugMode) console.line() << "Ring/Loop Frame:";
    run.colour->restorePalette(firstPalette);
    run.colour->startAgain();
    decodeFrame(run, run.firstChunk);
    writeFrame(run, out, frameNumber, false, console);
}

// The stages of the run: the decoder the stream's form asks for and the
// colour stage the options ask for.  Buffers are sized here, once (the
// encoder's in convertAllFrames).
void setUpStages(Conversion& run, Console& console) {
    const MovieForm& form = run.shape.form;
    run.decoder = makeFrameDecoder(form);
    const ColourForm colourForm = run.decoder->colourForm();
    if (run.options.bestColour && colourForm == ColourForm::Indexed) {
        console.line() << "Best colour mode has nothing to add to 8-bit video: its own palette is exact";
        run.options.bestColour = false;
    } else if (run.options.bestColour && colourForm != ColourForm::Rgb24) {
        console.line() << "Best colour mode only works with uncompressed 24bit AVI files";
        run.options.bestColour = false;
    }
    const bool held = holdsPalette(run.options);
    if ((run.options.globalPalette || run.options.dither) && colourForm == ColourForm::Indexed) {
        const bool both = run.options.globalPalette && run.options.dither;
        const char* given = !run.options.dither         ? "-global"
                            : !run.options.globalPalette ? "-dither"
                                                         : "-global and -dither";
        // Held to a palette, the movie's colours map into it; else its own palette is kept.
        if (held) {
            console.line() << given << (both ? " are" : " is")
                           << " not used on 8-bit video: each of its colours maps to its nearest entry";
        } else {
            console.line() << given << (both ? " have" : " has") << " nothing to add to 8-bit video: its own palette is exact";
        }
        run.options.globalPalette = false;
        run.options.dither = false;
    }
    if (run.options.globalPalette && run.options.bestColour) {
        console.line() << "-best is not used with -global: one palette serves the whole movie";
        run.options.bestColour = false;
    }
    run.picture.assign(form.pixelCount, 0);
    // The colour stage: the one line where it is chosen.
    if (colourForm == ColourForm::Indexed && held) {
        const Palette own = formatPalette(form, 256);
        const HeldPalette heldPalette = heldPaletteOf(run.options, own);
        // Without -global (which 8-bit video does not use), only the file's own entries are left.
        if (heldPalette.usable.none()) {
            throw RunFailure("The palette file's entries are all reserved: no entry is left for the movie's colours");
        }
        run.colour = makeHeldIndexedStage(shownHeld(heldPalette, run.depth), own, !run.options.palette.has_value());
    } else if (colourForm == ColourForm::Indexed) {
        run.colour = std::make_unique<OwnPaletteStage>(formatPalette(form, 256));
    } else if (run.options.globalPalette) {
        run.colour = makeGlobalPaletteStage(run.moviePalette, run.options.dither);
    } else if (run.options.bestColour) {
        run.colour = makeBestColourStage(run.options.dither, run.depth);
    } else if (held) {
        Palette fixed332;
        makePalette332(fixed332);
        run.colour = makeHeldPaletteStage(shownHeld(heldPaletteOf(run.options, fixed332), run.depth),
                                          run.options.dither);
    } else {
        run.colour = makeFixedPaletteStage(run.options.dither, run.depth);
    }
}

// The first pass of "-global": every frame of the movie list is decoded and
// its colours gathered; the palette is made from them; the input goes back
// to the movie list's start for the second pass, with a fresh decoder.  A
// pipe cannot be read twice: that ends the run before anything is written.
void makeMoviePalette(Conversion& run, InputStream& in, const AviHeaders& headers, Console& console) {
    if (!in.canGoBack()) {
        throw RunFailure("-global reads the movie twice: it cannot read standard input or a pipe");
    }
    const std::uint64_t movieStart = in.position();
    // Held entries (a file's, or black) stay out of the movie's palette.
    const HeldPalette held = heldPaletteOf(run.options, Palette{});
    PieceChanges changes;
    std::vector<std::uint64_t> usedCells;
    {
        ColourHistogram histogram;
        std::unique_ptr<ColourGatherer> gatherer = makeColourGatherer(histogram);
        if (holdsPalette(run.options)) gatherer = makeOpaqueColourGatherer(std::move(gatherer), held);
        ColourGatherer& gathering = *gatherer;
        run.colour = std::move(gatherer);
        MovieListReader reader(in, headers);
        const std::int32_t frameCount = run.shape.flc.frames > 0 ? run.shape.flc.frames : 65535;
        Progress progress(run.options.progress, run.shape.flc.frames, console, "first pass: ",
                          run.options.progressDelay);
        FrameFeed feed(reader, *run.decoder, *run.colour, frameCount - 1);
        bool dropped = false;
        for (std::int32_t frameNumber = 0; frameNumber < frameCount; ++frameNumber) {
            if (!feed.next(frameNumber, dropped)) break;
            decodeFrame(run, feed.frame().bytes());
            progress.update(frameNumber + 1);
        }
        gathering.finish();
        changes = gathering.takeChanges();
        usedCells = histogram.usedCells();
        run.colour.reset();
        int entriesUsed = 0;
        run.moviePalette = buildMoviePalette(std::move(histogram), entriesUsed, held.usable.count(), run.depth);
        if (run.options.debugMode) console.line() << "Palette entries used: " << entriesUsed;
    }
    in.goBackTo(movieStart);
    run.decoder = makeFrameDecoder(run.shape.form);
    std::fill(run.picture.begin(), run.picture.end(), std::uint8_t{0});
    if (holdsPalette(run.options)) {
        // The movie's palette fills the usable entries; the held ones keep theirs.
        run.colour = makeHeldPaletteStage(shownHeld(withBuiltPalette(held, run.moviePalette), run.depth),
                                          run.options.dither);
        return;
    }
    run.colour = makeGlobalPaletteStage(run.moviePalette, run.options.dither, std::move(changes), usedCells);
}

// Why the movie list ended before all its frames: the input was cut short
// (the reason for standard error), or "" when the list is whole.
std::string cutReason(const MovieListReader& reader, std::int32_t framesRead) {
    switch (reader.ending()) {
        case MovieListReader::Ending::InsideFrame:
            return "the movie ends inside frame " + std::to_string(framesRead + 1) + ": the input was cut short";
        case MovieListReader::Ending::BetweenChunks:
            return "the movie ends after frame " + std::to_string(framesRead) +
                   ", before the end its movie list declares: the input was cut short";
        case MovieListReader::Ending::Whole: break;
    }
    return {};
}

// The output form: the one line where it is chosen.
std::unique_ptr<MovieWriter> makeWriter(const Conversion& run, std::int64_t outputFrames) {
    FlcMovie movie = run.shape.flc;
    movie.frames = static_cast<std::uint16_t>(outputFrames);
    movie.speed = static_cast<std::uint16_t>(run.timing.delay());
    if (run.options.fliOutput) return makeFliWriter(movie.speed);
    return makeFlcWriter(movie, run.options.deltaFrames);
}

// Reads and decodes the movie's frames up to movieFrame (the one the next
// output frame shows), from the one after lastRead.  False when the movie
// list ends before it and its frames were counted as read (frameCount then
// holds their number).  Sets pictureUnchanged to false when a frame read
// painted the picture (a dropped frame, size 0, paints nothing, but frame 0).
bool readUpTo(Conversion& run, FrameFeed& feed, const MovieListReader& reader, const AviHeaders& headers,
              std::int64_t movieFrame, std::int32_t& lastRead, std::int32_t& frameCount, bool countKnown,
              bool& movieListUsedUp, bool& pictureUnchanged, std::int32_t outputFrame, Console& console) {
    while (lastRead < movieFrame && !movieListUsedUp) {
        const std::int32_t frameNumber = lastRead + 1;
        bool dropped = false;
        if (feed.next(frameNumber, dropped)) {
            lastRead = frameNumber;
            if (!countKnown && outputFrame >= 65535) {
                throw RunFailure("The movie holds more than 65535 frames, the most an FLC file can hold");
            }
            decodeFrame(run, feed.frame().bytes(), &console, frameNumber);
            if (frameNumber == 0) run.firstChunk.assign(feed.frame().data(), feed.frame().data() + feed.frame().size());
            if (!dropped || frameNumber == 0) pictureUnchanged = false;
        } else if (frameNumber == 0) {
            throw RunFailure("The movie list holds no frames of video stream " +
                                 streamNumberText(headers.videoStream),
                             cutReason(reader, frameNumber));
        } else if (!countKnown) {
            // Counted as read: the movie ends here.
            const std::string cut = cutReason(reader, frameNumber);
            if (!cut.empty()) {
                console.line() << "Warning: the movie list holds only " << frameNumber
                               << " frames; the movie was cut short";
                console.reason(cut);
            }
            frameCount = frameNumber;
            return false;
        } else {
            // The rest of the frames repeat the last picture.
            movieListUsedUp = true;
            console.line() << "Warning: the movie list holds only " << frameNumber << " of "
                           << frameCount << " frames; the last picture is repeated";
            const std::string cut = cutReason(reader, frameNumber);
            if (!cut.empty()) console.reason(cut);
        }
    }
    return true;
}

// Output frame after output frame: each shows the movie frame the timing
// names, read (and every frame before it decoded) as the loop reaches it;
// a frame that shows the picture before repeats it.
void convertAllFrames(Conversion& run, InputStream& in, const AviHeaders& headers,
                      OutputTarget& target, Console& console) {
    setUpStages(run, console);
    // A name that cannot be written ends the run before a frame is read.
    target.prepare();
    if (run.options.globalPalette) makeMoviePalette(run, in, headers, console);
    // The encoder's buffers are made once the first pass of "-global" is
    // over and its histogram gone, so that the two never take memory at once.
    const bool countKnown = run.shape.flc.frames > 0;
    std::int32_t frameCount = run.shape.flc.frames;  // the movie's frames
    const std::int64_t outputCount = run.timing.outputFrames(frameCount);
    run.writer = makeWriter(run, outputCount);

    OutputStream& out = target.create();
    console.line() << "Saving as " << target.name();
    run.writer->writeHeader(out);

    MovieListReader reader(in, headers);
    FrameFeed feed(reader, *run.decoder, *run.colour, countKnown ? frameCount - 1 : INT32_MAX);
    Progress progress(run.options.progress, countKnown ? static_cast<std::int32_t>(outputCount) + 1 : 0, console,
                      {}, run.options.progressDelay);
    Palette firstPalette{};
    bool movieListUsedUp = false;
    std::int32_t lastRead = -1;
    std::int32_t frameNumber = 0;
    for (; !countKnown || frameNumber < outputCount; ++frameNumber) {
        bool pictureUnchanged = true;
        if (!readUpTo(run, feed, reader, headers, run.timing.movieFrameOf(frameNumber), lastRead, frameCount,
                      countKnown, movieListUsedUp, pictureUnchanged, frameNumber, console)) {
            break;
        }
        if (!countKnown && frameNumber >= 65535) {
            throw RunFailure("The movie holds more than 65535 frames, the most an FLC file can hold");
        }
        writeFrame(run, out, frameNumber, pictureUnchanged && frameNumber > 0, console);
        if (frameNumber == 0) firstPalette = run.colour->palette();
        progress.update(frameNumber + 1);
    }
    writeRingFrame(run, out, frameNumber, firstPalette, console);
    progress.update(frameNumber + 1);
    if (run.options.fliOutput || run.options.frameRate.given()) {
        console.line() << run.timing.summary(frameCount);
    }
    run.writer->finish(out, static_cast<std::uint16_t>(frameNumber), countKnown);
    target.finish();
}

}  // namespace

FlcMovie flcMovieOf(const Myavihdr& aviHeader, const Mystrhdr& streamHeader, const Mybmihdr& bitmapHeader) {
    FlcMovie flc;
    flc.width = static_cast<std::uint16_t>(bitmapHeader.biWidth);
    flc.height = static_cast<std::uint16_t>(std::abs(static_cast<std::int64_t>(bitmapHeader.biHeight)));
    flc.frames = static_cast<std::uint16_t>(aviHeader.dwTotalFrames);
    flc.speed = static_cast<std::uint16_t>(flcSpeed(streamHeader.dwScale, streamHeader.dwRate));
    return flc;
}

void convertFrames(InputStream& in, const AviHeaders& headers, OutputTarget& target, Options options,
                   Console& console) {
    Conversion run;
    run.shape.form = checkPictureSize(headers, options);
    run.options = options;
    try {
        // The decoder's own checks (bit depth, row order) come before the
        // frame count's, as the listing has always shown them.
        makeFrameDecoder(run.shape.form);
        const bool ownRate = !options.fliOutput && !options.frameRate.given();
        run.shape.flc = checkTiming(headers, ownRate);
        run.timing = chooseTiming(headers, run.shape.flc, options);
        if (options.fliOutput) {
            checkFliSize(run.shape.form, options, target.name());
            run.depth = PaletteDepth::Vga6;
            run.options.deltaFrames = true;
        }
        convertAllFrames(run, in, headers, target, console);
    } catch (const std::bad_alloc&) {
        throw RunFailure("Not enough memory to convert a picture of " +
                         sizeText(run.shape.form.width, run.shape.form.height));
    }
}

namespace {

// The movie as messages name it.
std::string shownName(const Options& options) {
    if (options.movieName.empty()) return "the movie";
    if (options.movieName == "-") return "standard input";
    return options.movieName;
}

// A name as a shell command takes it: quoted unless it is plain.
std::string shellWord(const std::string& name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._/+-=,:@").find(c) != std::string_view::npos;
    });
    if (plain) return name;
    std::string quoted = "'";
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A four-character code in printable form: other bytes as \xNN.
std::string printable(const FourCC& code) {
    std::string text;
    for (std::uint8_t byte : code.bytes) {
        if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(static_cast<char>(byte));
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            text += "\\x";
            text.push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 15]);
        }
    }
    return text;
}

// What standard error says when the header walk refused the movie: what is
// wrong with it and, where there is one, the way to convert it.
std::string walkRefusal(const AviHeaders& headers, bool riffAvi, bool endReached, const Options& options,
                        const std::string& outputName) {
    const std::string name = shownName(options);
    if (!riffAvi) return name + " is not an AVI file";
    if (endReached && !headers.movieFound) return name + " ends inside its headers";
    if (headers.videoStream < 0) return name + " has no video stream";
    const FourCC& handler = headers.streamHeader.fccHandler;
    if (!decoderReads(handler)) {
        const std::string movie = options.movieName.empty() ? "MOVIE.avi" : shellWord(options.movieName);
        return name + " is coded as [" + printable(handler) + "], which reelpack does not read; it reads " +
               kFormsRead + ". Convert it: ffmpeg -i " + movie +
               " -c:v rawvideo -pix_fmt bgr24 -f avi - | reelpack -o " + shellWord(outputName) + " -";
    }
    return name + " holds a chunk of size 0 before its movie list: its headers are damaged";
}

bool isRiffAvi(const std::array<std::uint8_t, 12>& riffHeader) {
    return std::memcmp(riffHeader.data(), "RIFF", 4) == 0 && std::memcmp(riffHeader.data() + 8, "AVI ", 4) == 0;
}

}  // namespace

int runOnStreams(InputStream& in, OutputTarget& target, const Options& options, Console& console) {
    AviHeaders headers;
    // The outer scope: the RIFF header (examined only to say why a movie is
    // refused) and the header walk.
    try {
        std::array<std::uint8_t, 12> riffHeader{};
        readRecords(in, riffHeader.data(), riffHeader.size());
        if (!walkAviHeaders(in, headers, decoderReads, console)) {
            console.reason(walkRefusal(headers, isRiffAvi(riffHeader), in.endReached(), options, target.name()));
            return kStatusFailed;
        }
    } catch (const FileError& error) {
        console.line() << "Exception caught opening input file!";
        console.reason(error.what());
        return kStatusFailed;
    }
    // The inner scope: the output is dropped on every way out but success.
    try {
        convertFrames(in, headers, target, options, console);
        return kStatusConverted;
    } catch (const FileError& error) {
        target.discard();
        console.line() << "Exception caught creating output file!";
        console.reason(error.what());
    } catch (const RunFailure& failure) {
        target.discard();
        console.line() << failure.what();
        console.reason(failure.reason().empty() ? shownName(options) + ": " + failure.what() : failure.reason());
    }
    return kStatusFailed;
}

int runReelpack(const std::vector<std::string>& arguments, Console& console) {
    if (asksFor(arguments, {"--version"})) {
        console.line() << "reelpack " REELPACK_VERSION;
        console.line() << "libjpeg-turbo " << jpegLibraryVersion();
        return kStatusConverted;
    }
    const CommandLine command = readCommandLine(arguments);
    // The FLC file on standard output: the listing goes to standard error,
    // so that the two never mix.
    if (command.givenOutput == "-") console.listOnErrors();
    console.line() << "Reelpack " REELPACK_VERSION " - AVI to FLC converter";
    console.line() << std::string(55, '-');
    if (arguments.size() < 2) {
        printUsage(console);
        return kStatusUsage;
    }
    if (asksFor(arguments, {"--help", "-help", "-h"})) {
        printUsage(console);
        return kStatusConverted;
    }
    if (command.outputNameMissing) {
        console.line() << "Option -o needs the name of the output file";
        console.reason("-o needs the name of the output file");
        return kStatusFailed;
    }
    if (command.outputGiven && command.givenOutput.empty()) {
        printUsage(console);
        console.reason("the name after -o is empty");
        return kStatusUsage;
    }
    for (const std::string& word : command.unknownWords) console.reason("unknown option " + word + " ignored");
    if (command.frameRateMissing || !command.badFrameRate.empty()) {
        const std::string problem = command.frameRateMissing
            ? std::string("-fps needs a frame rate")
            : "-fps needs a frame rate above 0, a whole or decimal number (25, 29.97), not " + command.badFrameRate;
        console.line() << problem;
        console.reason(problem);
        return kStatusFailed;
    }
    if (!command.optionProblem.empty()) {
        console.reason(command.optionProblem);
        return kStatusFailed;
    }

    Options options = command.options;
    // The palette options are settled before the movie is looked at.
    const std::string paletteProblem = readPaletteOptions(options, console);
    if (!paletteProblem.empty()) {
        console.reason(paletteProblem);
        return kStatusFailed;
    }
    const std::string& inputName = command.inputName;
    // A "-" read before "-o" appeared is a word beginning with a hyphen.
    const bool standardInput = inputName == "-" && !command.givenOutput.empty();
    if (!standardInput) {
        const std::string missing = missingReason(inputName);
        if (!missing.empty()) {
            console.line() << "Could not find the file " << inputName;
            console.reason(missing);
            return kStatusFailed;
        }
    }
    const std::string outputName = !command.givenOutput.empty() ? command.givenOutput
                                   : options.fliOutput         ? inputName + ".fli"
                                                                : inputName + ".flc";
    console.line() << "In: " << inputName;
    console.line() << "Out: " << outputName;
    options.movieName = inputName;
    if (standardInput && options.globalPalette) {
        // Refused before a byte is read: the first pass needs a file.
        console.line() << "-global reads the movie twice: it cannot read standard input or a pipe";
        console.reason("-global reads the movie twice and cannot read standard input: give the movie's file name");
        return kStatusFailed;
    }

    try {
        FileInput input = standardInput ? FileInput(FileInput::StandardInput{}) : FileInput(inputName);
        int status = kStatusFailed;
        {
            const std::unique_ptr<OutputTarget> target = makeOutputTarget(outputName, input.identity());
            if (console.errors() == stderr) options.progress = progressStream();
            status = runOnStreams(input, *target, options, console);
        }
        input.close();
        return status;
    } catch (const FileError& error) {
        console.line() << "Exception caught opening input file!";
        console.reason(error.what());
        return kStatusFailed;
    }
}

}  // namespace reelpack
