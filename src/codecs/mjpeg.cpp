// Motion JPEG decoder, through libjpeg-turbo's libjpeg API.
//
// Why the libjpeg API and not TurboJPEG: both run the same SIMD code at the
// same speed, but only the libjpeg API hands the picture over row by row
// into memory the caller owns, with the errors going to a handler of the
// caller's own.  A damaged picture stops at its first error or warning
// (a longjmp out of the library) and the rows painted before it stay in the
// picture; TurboJPEG decodes into a buffer of its own rules and reports
// damage only once the call has ended.  Everything is libjpeg's default
// decoding (accurate integer IDCT, smooth chroma upsampling): the pictures
// every libjpeg-based viewer shows.
//
// A frame chunk is one JPEG picture: SOI (FF D8) ... EOI (FF D9).  Motion
// JPEG in AVI often leaves out the Huffman tables (DHT segments) and means
// the standard ones of the JPEG standard's Annex K; libjpeg-turbo uses
// those by itself when a scan needs a table that the picture did not define
// (jdhuff.c, since version 1.3).  An interlaced frame ("AVI1" APP0 segment,
// "AVI1" then a polarity byte) holds its two fields as two pictures one
// after the other, each of half the frame's height: they are woven line by
// line, the first field on the even lines (polarity 1: the odd lines).
//
// The frame's size comes from the AVI header: a picture of another size is
// refused before anything is allocated for it, and so is a progressive
// picture, whose cost the frame's size does not bound.
#include "codecs/mjpeg.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace reelpack {

#define REELPACK_TEXT(x) #x
#define REELPACK_VALUE_TEXT(x) REELPACK_TEXT(x)

std::string jpegLibraryVersion() { return REELPACK_VALUE_TEXT(LIBJPEG_TURBO_VERSION); }

namespace {

constexpr std::size_t kBgrBytes = 3;
constexpr unsigned kAvi1MarkerBytes = 5;  // "AVI1" and the polarity byte

// libjpeg's error manager with the place to jump back to and the message
// of the error or warning that stopped the picture.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void stopPicture(j_common_ptr info) {
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    std::longjmp(trap->jump, 1);
}

// Level -1 is a warning: damaged data that libjpeg would paper over.  It
// ends the picture like an error, so that what follows keeps the picture
// before rather than the library's guesses.  Other levels are trace lines.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) stopPicture(info);
}

void noOutput(j_common_ptr) {}

// Where a picture's rows go in the frame: rows first, first + step, ...
struct RowPlan {
    std::uint32_t first;
    std::uint32_t step;
};

// One libjpeg decompressor and the frames it decodes into a BGR picture.
// The decoder has two: one for the frame loop's thread and one for the
// frame decoded ahead on the side thread, as libjpeg's state is not shared
// between threads.
class JpegFrameReader {
public:
    explicit JpegFrameReader(const MovieForm& form) : form_(form) {
        info_.err = jpeg_std_error(&trap_.manager);
        trap_.manager.error_exit = stopPicture;
        trap_.manager.emit_message = onMessage;
        trap_.manager.output_message = noOutput;
        trap_.message[0] = '\0';
        if (setjmp(trap_.jump) != 0) throw std::bad_alloc();
        jpeg_create_decompress(&info_);
        jpeg_save_markers(&info_, JPEG_APP0, kAvi1MarkerBytes + 1);
        created_ = true;
    }
    ~JpegFrameReader() {
        if (created_) jpeg_destroy_decompress(&info_);
    }
    JpegFrameReader(const JpegFrameReader&) = delete;
    JpegFrameReader& operator=(const JpegFrameReader&) = delete;

    // One picture or two fields into bgr (width * height * 3 bytes); the
    // first trouble ends the frame, the rows painted so far kept, and its
    // reason is the warning.
    void decodeChunk(const std::uint8_t* data, std::size_t size, std::uint8_t* bgr) {
        bgr_ = bgr;
        const auto height = static_cast<std::uint32_t>(form_.height);
        std::size_t used = 0;
        std::uint32_t pictureHeight = 0;
        int polarity = 0;
        if (!readHeader(data, size, pictureHeight, polarity)) return;
        if (pictureHeight == height) {
            decodePicture(RowPlan{0, 1}, data, used);
            return;
        }
        // Two fields: each half the frame's height.
        const auto first = static_cast<std::uint32_t>(polarity == 1 ? 1 : 0);
        if (!decodePicture(RowPlan{first, 2}, data, used)) return;
        const std::uint8_t* rest = data + used;
        std::size_t left = size - used;
        while (left >= 2 && !(rest[0] == 0xFF && rest[1] == 0xD8)) {
            ++rest;
            --left;
        }
        if (left < 2) {
            refuse("the chunk holds one field of two");
            return;
        }
        if (!readHeader(rest, left, pictureHeight, polarity)) return;
        if (pictureHeight != height / 2) {
            refuse("the second field is " + std::to_string(pictureHeight) + " rows high, not " +
                   std::to_string(height / 2));
            return;
        }
        decodePicture(RowPlan{1 - first, 2}, rest, used);
    }

    // Why the last frame could not be decoded in whole, or "".
    const std::string& warning() const { return warning_; }
    std::string takeWarning() { return std::exchange(warning_, {}); }

private:
    void refuse(const std::string& reason) {
        if (warning_.empty()) warning_ = "the JPEG picture cannot be decoded: " + reason;
    }

    bool trapped() {
        refuse(trap_.message);
        jpeg_abort_decompress(&info_);
        return false;
    }

    // Reads the picture's headers and checks its size: the frame's, or half
    // its height for a field.  polarity is the AVI1 segment's byte (0 when
    // there is none).  The decompressor is left ready to start.
    bool readHeader(const std::uint8_t* data, std::size_t size, std::uint32_t& pictureHeight, int& polarity) {
        if (setjmp(trap_.jump) != 0) return trapped();
        jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info_, TRUE);
        for (jpeg_saved_marker_ptr marker = info_.marker_list; marker != nullptr; marker = marker->next) {
            if (marker->data_length >= kAvi1MarkerBytes && std::memcmp(marker->data, "AVI1", 4) == 0) {
                polarity = marker->data[4];
            }
        }
        const auto width = static_cast<std::uint32_t>(form_.width);
        const auto height = static_cast<std::uint32_t>(form_.height);
        const bool whole = info_.image_height == height;
        const bool field = height % 2 == 0 && info_.image_height == height / 2;
        if (info_.image_width != width || (!whole && !field)) {
            std::snprintf(trap_.message, sizeof trap_.message, "it is %u x %u pixels, not the movie's %u x %u",
                          static_cast<unsigned>(info_.image_width), static_cast<unsigned>(info_.image_height),
                          static_cast<unsigned>(width), static_cast<unsigned>(height));
            return trapped();
        }
        // Motion JPEG is sequential; a progressive picture could hold a
        // scan for every few bytes, each a pass over the whole picture.
        if (info_.progressive_mode) {
            std::snprintf(trap_.message, sizeof trap_.message, "it is a progressive JPEG picture");
            return trapped();
        }
        pictureHeight = info_.image_height;
        return true;
    }

    // Decodes the picture whose header readHeader read into the rows the
    // plan gives; used is how many bytes it took, up to its EOI.
    bool decodePicture(RowPlan plan, const std::uint8_t* data, std::size_t& used) {
        if (setjmp(trap_.jump) != 0) return trapped();
        info_.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info_);
        const std::size_t rowBytes = static_cast<std::size_t>(form_.width) * kBgrBytes;
        while (info_.output_scanline < info_.output_height) {
            JSAMPROW row = bgr_ + (plan.first + info_.output_scanline * plan.step) * rowBytes;
            jpeg_read_scanlines(&info_, &row, 1);
        }
        jpeg_finish_decompress(&info_);
        used = static_cast<std::size_t>(info_.src->next_input_byte - data);
        return true;
    }

    MovieForm form_;
    std::uint8_t* bgr_ = nullptr;
    jpeg_decompress_struct info_{};
    ErrorTrap trap_{};
    bool created_ = false;
    std::string warning_;
};

class MjpegDecoder final : public FrameDecoder {
public:
    explicit MjpegDecoder(const MovieForm& form) : form_(form), bgr_(form.pixelCount * kBgrBytes, 0), reader_(form) {}

    ColourForm colourForm() const override { return ColourForm::Rgb24; }

    // A JPEG picture is far smaller than its pixels; bytes past four a
    // pixel (and 64 KiB of tables and markers) are never read, so a frame
    // costs what the picture's size allows.
    std::size_t largestFrame() const override { return form_.pixelCount * 4 + 65536; }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour, std::uint8_t* picture,
                std::size_t pictureLength) override {
        if (data != taken_.data || size != taken_.size) reader_.decodeChunk(data, size, bgr_.data());
        taken_ = Bytes{};
        const RgbFrame frame{bgr_.data(), bgr_.size(), form_.width, form_.height, 24, true};
        colour.convertRgb(frame, picture, pictureLength);
    }

    std::string takeWarning() override { return reader_.takeWarning(); }

    // The JPEG decoding is the costly part: done ahead into a picture of
    // its own, by a decompressor of its own.
    bool decodesAhead() const override { return true; }

    void decodeAhead(const std::uint8_t* data, std::size_t size) override {
        if (aheadReader_ == nullptr) {
            aheadReader_ = std::make_unique<JpegFrameReader>(form_);
            aheadBgr_.assign(bgr_.size(), 0);
        }
        aheadReader_->decodeChunk(data, size, aheadBgr_.data());
    }

    // A picture decoded in whole becomes the decoder's.  One that was not
    // is decoded again over the picture before, as decode() would have
    // done, so that the rows it does not paint keep that picture.
    void takeAhead(const std::uint8_t* data, std::size_t size) override {
        if (aheadReader_ == nullptr) return;
        if (aheadReader_->takeWarning().empty()) {
            bgr_.swap(aheadBgr_);
        } else {
            reader_.decodeChunk(data, size, bgr_.data());
        }
        taken_ = Bytes{data, size};
    }

private:
    struct Bytes {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };

    MovieForm form_;
    std::vector<std::uint8_t> bgr_;
    JpegFrameReader reader_;
    std::unique_ptr<JpegFrameReader> aheadReader_;
    std::vector<std::uint8_t> aheadBgr_;
    Bytes taken_;  // the frame whose picture takeAhead made the decoder's
};

}  // namespace

std::unique_ptr<FrameDecoder> makeMjpegDecoder(const MovieForm& form) {
    if (form.bitDepth != 24) {
        throw RunFailure("Motion JPEG video must have 24 bits per pixel, not " + std::to_string(form.bitDepth));
    }
    return std::make_unique<MjpegDecoder>(form);
}

}  // namespace reelpack
