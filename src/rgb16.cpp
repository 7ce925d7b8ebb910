#include "rgb16.h"

#include "filelayer.h"
#include "msvc.h"
#include "runfailure.h"

namespace reelpack {

namespace {

class Rgb16Decoder final : public FrameDecoder {
public:
    explicit Rgb16Decoder(const MovieForm& form)
        : form_(form), stride_(rowStride(form.width, 16)), table_(makeTable()) {}

    ColourForm colourForm() const override { return ColourForm::Fixed332; }
    std::size_t largestFrame() const override { return stride_ * static_cast<std::size_t>(form_.height); }

    std::uint32_t bytesToRead(std::uint32_t size, std::int32_t frameNumber) const override {
        if (size != largestFrame()) {
            throw RunFailure("16-bit frame " + std::to_string(frameNumber) + " holds " + std::to_string(size) +
                             " bytes, not the " + std::to_string(largestFrame()) + " of a " +
                             std::to_string(form_.width) + " x " + std::to_string(form_.height) + " picture");
        }
        return size;
    }

    void decode(const std::uint8_t* data, std::size_t size, ColourStage&, std::uint8_t* picture,
                std::size_t pictureLength) override {
        const std::size_t width = static_cast<std::size_t>(form_.width);
        const std::size_t height = static_cast<std::size_t>(form_.height);
        if (size < largestFrame() || pictureLength < width * height) return;
        for (std::size_t row = 0; row < height; ++row) {
            const std::size_t storedRow = form_.topDown ? row : height - 1 - row;
            const std::uint8_t* source = data + storedRow * stride_;
            std::uint8_t* target = picture + row * width;
            for (std::size_t x = 0; x < width; ++x) target[x] = table_[getLe16(source + 2 * x) & 0x7FFF];
        }
    }

private:
    // The 3-3-2 value of every 15-bit colour, looked up in place of three
    // shifts per pixel.
    static std::vector<std::uint8_t> makeTable() {
        std::vector<std::uint8_t> table(32768);
        for (std::uint32_t colour = 0; colour < table.size(); ++colour) {
            table[colour] = rgb555To332(static_cast<std::uint16_t>(colour));
        }
        return table;
    }

    MovieForm form_;
    std::size_t stride_;
    std::vector<std::uint8_t> table_;
};

}  // namespace

std::unique_ptr<FrameDecoder> makeRgb16Decoder(const MovieForm& form) { return std::make_unique<Rgb16Decoder>(form); }

}  // namespace reelpack
