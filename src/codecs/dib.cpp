// The decoder of uncompressed 24- and 32-bit video: a frame is the whole
// picture, handed to the colour stage as it stands.
#include "codecs/dib.h"

#include "base/errors.h"

namespace reelpack {

namespace {

class DibDecoder final : public FrameDecoder {
public:
    explicit DibDecoder(const MovieForm& form)
        : form_(form), stride_(rowStride(form.width, form.bitDepth)) {}

    ColourForm colourForm() const override { return ColourForm::Rgb24; }
    // Three bytes a pixel (blue, green, red), or four (and one not used),
    // each row padded to a multiple of 4 bytes.
    std::size_t largestFrame() const override { return stride_ * static_cast<std::size_t>(form_.height); }

    // A frame is the whole picture or nothing: a chunk of another size is
    // never converted in part.
    std::uint32_t bytesToRead(std::uint32_t size, std::int32_t frameNumber) const override {
        return wholePictureBytes("DIB", form_, largestFrame(), size, frameNumber);
    }

    std::optional<StoredRows> storedRows() const override {
        return StoredRows{static_cast<std::size_t>(form_.width), static_cast<std::size_t>(form_.height), stride_,
                          form_.topDown};
    }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage& colour, std::uint8_t* picture,
                std::size_t pictureLength) override {
        // Rows are padded to a multiple of 4 bytes (24-bit rows of a width
        // that is no multiple of 4 carry bytes past their pixels).
        RgbFrame frame{data, size, form_.width, form_.height, form_.bitDepth, form_.topDown};
        frame.stride = stride_;
        colour.convertRgb(frame, picture, pictureLength);
    }

private:
    MovieForm form_;
    std::size_t stride_;
};

}  // namespace

std::unique_ptr<FrameDecoder> makeDibDecoder(const MovieForm& form) {
    if (form.bitDepth != 24 && form.bitDepth != 32) {
        throw RunFailure("DIB video must have 24 bits per pixel, not " + std::to_string(form.bitDepth));
    }
    return std::make_unique<DibDecoder>(form);
}

}  // namespace reelpack
