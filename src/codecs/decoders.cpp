// The decoder registry: the stream handlers each decoder reads, and the
// choice of a movie's decoder by its handler, compression and bit depth.
#include "codecs/decoders.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/errors.h"
#include "codecs/cinepak.h"
#include "codecs/dib.h"
#include "codecs/indexed8.h"
#include "codecs/mjpeg.h"
#include "codecs/msrle.h"
#include "codecs/msvc.h"
#include "codecs/rgb16.h"

namespace reelpack {

namespace {

// The forms of video read, in the order the messages name them.
enum class Family { Uncompressed, Video1, Cinepak, MsRle, MotionJpeg };
constexpr Family kFamilies[] = {Family::Uncompressed, Family::Video1, Family::Cinepak, Family::MsRle,
                                Family::MotionJpeg};

std::string_view familyName(Family family) {
    switch (family) {
        case Family::Uncompressed: return "uncompressed";
        case Family::Video1: return "Microsoft Video 1";
        case Family::Cinepak: return "Cinepak";
        case Family::MsRle: return "Microsoft RLE";
        case Family::MotionJpeg: return "Motion JPEG";
    }
    return {};
}

// A stream handler (fccHandler, upper case as the walk keeps it), the form
// it names, and how the messages write it ("" where they leave it out).
struct HandlerName {
    Family family;
    std::string_view code;
    std::string_view shown;
};

// Four zero bytes: the handler ffmpeg writes for uncompressed video and for
// Microsoft RLE alike.
constexpr std::string_view kNoHandler{"\0\0\0\0", 4};
// Uncompressed video under this name is read whatever its biCompression says.
constexpr std::string_view kDibHandler = "DIB ";
// biCompression "MJPG" as its little-endian number: Motion JPEG under a
// handler of four zero bytes.
constexpr std::uint32_t kMjpgCompression = 'M' | 'J' << 8 | 'P' << 16 | static_cast<std::uint32_t>('G') << 24;

constexpr HandlerName kHandlers[] = {
    {Family::Uncompressed, kDibHandler, "DIB"},
    {Family::Uncompressed, kNoHandler, ""},
    {Family::Uncompressed, "RGB ", "RGB"},
    {Family::Uncompressed, "RAW ", "raw"},
    {Family::Video1, "MSVC", "MSVC"},
    {Family::Video1, "CRAM", "CRAM"},  // older names of Video 1
    {Family::Video1, "WHAM", "WHAM"},
    {Family::Cinepak, "CVID", "cvid"},
    {Family::MsRle, kNoHandler, ""},
    {Family::MsRle, "MRLE", "MRLE"},
    {Family::MsRle, "RLE ", ""},
    {Family::MsRle, "RLE8", ""},
    {Family::MsRle, "RLE4", ""},
    {Family::MotionJpeg, "MJPG", "MJPG"},
    {Family::MotionJpeg, "AVI1", "AVI1"},  // the fields convention's own name
};

bool names(Family family, const FourCC& handler) {
    return std::ranges::any_of(kHandlers, [&](const HandlerName& name) {
        return name.family == family && handler.text() == name.code;
    });
}

// "uncompressed (DIB, RGB, raw), ... and Microsoft RLE (MRLE) video".
std::string formsText() {
    std::string text;
    const std::size_t count = std::size(kFamilies);
    for (std::size_t i = 0; i < count; ++i) {
        const Family family = kFamilies[i];
        if (i > 0) text += i + 1 == count ? " and " : ", ";
        text += familyName(family);
        std::string_view separator = " (";
        for (const HandlerName& name : kHandlers) {
            if (name.family != family || name.shown.empty()) continue;
            text += separator;
            text += name.shown;
            separator = ", ";
        }
        text += ")";
    }
    return text + " video";
}

}  // namespace

bool decoderReads(const FourCC& handler) {
    return std::ranges::any_of(kHandlers, [&](const HandlerName& name) { return handler.text() == name.code; });
}

const std::string kFormsRead = formsText();

// The stream's handler picks the decoder; the header walk has refused every
// handler that none of them reads.
std::unique_ptr<FrameDecoder> makeFrameDecoder(const MovieForm& form) {
    if (names(Family::Video1, form.handler)) return makeMsvcDecoder(form);
    if (names(Family::Cinepak, form.handler)) return makeCinepakDecoder(form);
    if (names(Family::MotionJpeg, form.handler) ||
        (form.handler.text() == kNoHandler && form.compression == kMjpgCompression)) {
        return makeMjpegDecoder(form);
    }
    if ((form.compression == 1 || form.compression == 2) && names(Family::MsRle, form.handler)) {
        return makeMsRleDecoder(form);
    }
    // Uncompressed video, by its bit depth.  "DIB " has always been taken
    // whatever its biCompression says; the other names of uncompressed
    // video need BI_RGB.
    if (form.handler.text() != kDibHandler && form.compression != 0) {
        throw RunFailure("Unsupported compression " + std::to_string(form.compression) +
                         " for uncompressed video");
    }
    switch (form.bitDepth) {
        case 24:
        case 32: return makeDibDecoder(form);
        case 16: return makeRgb16Decoder(form);
        case 8: return makeIndexed8Decoder(form);
        default: break;
    }
    throw RunFailure("Unsupported bit depth " + std::to_string(form.bitDepth) + " for uncompressed video");
}

}  // namespace reelpack
