// The decoder of uncompressed 8-bit video: a frame's stored rows copied
// into the picture top row first, their padding dropped.
#include "codecs/indexed8.h"

#include <cstring>

#include "base/errors.h"

namespace reelpack {

namespace {

class Indexed8Decoder final : public FrameDecoder {
public:
    explicit Indexed8Decoder(const MovieForm& form) : form_(form), stride_(rowStride(form.width, 8)) {}

    ColourForm colourForm() const override { return ColourForm::Indexed; }
    std::size_t largestFrame() const override { return stride_ * static_cast<std::size_t>(form_.height); }

    std::uint32_t bytesToRead(std::uint32_t size, std::int32_t frameNumber) const override {
        return wholePictureBytes("8-bit", form_, largestFrame(), size, frameNumber);
    }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage&, std::uint8_t* picture,
                std::size_t pictureLength) override {
        const std::size_t width = static_cast<std::size_t>(form_.width);
        const std::size_t height = static_cast<std::size_t>(form_.height);
        if (size < largestFrame() || pictureLength < width * height) return;
        for (std::size_t row = 0; row < height; ++row) {
            const std::size_t storedRow = form_.topDown ? row : height - 1 - row;
            std::memcpy(picture + row * width, data + storedRow * stride_, width);
        }
    }

private:
    MovieForm form_;
    std::size_t stride_;
};

}  // namespace

std::unique_ptr<FrameDecoder> makeIndexed8Decoder(const MovieForm& form) {
    formatPalette(form, 256);  // a colour table shorter than it says is refused before anything is written
    return std::make_unique<Indexed8Decoder>(form);
}

}  // namespace reelpack
