// The pieces of the decoder interface with code of their own: a
// palettised format's colour table as a palette, and how much of a frame
// chunk is read.
#include "codecs/framedecoder.h"

#include <algorithm>
#include <string>

#include "base/errors.h"

namespace reelpack {

Palette formatPalette(const MovieForm& form, std::size_t maxEntries) {
    const std::size_t entries = form.coloursUsed == 0 ? maxEntries : form.coloursUsed;
    // With coloursUsed 0 the count equals maxEntries and passes here; a larger declared count must
    // stop now, since it bounds the index into the palette below.
    if (entries > maxEntries) {
        throw RunFailure("The colour table holds " + std::to_string(form.coloursUsed) + " entries; " +
                         std::to_string(form.bitDepth) + "-bit video has at most " +
                         std::to_string(maxEntries));
    }
    // A missing table counts as 0 entries, so the check below also keeps the loop off a null
    // pointer. The division drops a partial last entry: 1023 bytes give 255, refused when 256 are
    // needed.
    const std::size_t stored = form.colourTable != nullptr ? form.colourTable->size() / 4 : 0;
    if (stored < entries) {
        throw RunFailure("The colour table holds " + std::to_string(stored) + " of its " +
                         std::to_string(entries) + " entries");
    }
    Palette palette{};
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = form.colourTable->data() + i * 4;
        palette[i] = Myrgb{entry[2], entry[1], entry[0]};
    }
    return palette;
}

std::uint32_t FrameDecoder::bytesToRead(std::uint32_t size, std::int32_t) const {
    // The minimum is taken in size_t and never exceeds size, so narrowing it back loses nothing.
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, largestFrame()));
}

std::uint32_t wholePictureBytes(const char* formName, const MovieForm& form, std::size_t pictureBytes,
                                std::uint32_t size, std::int32_t frameNumber) {
    // pictureBytes includes row padding: a 10 x 2 picture at 24 bits needs 2 * 32 = 64 bytes, and
    // a 60-byte chunk is refused.
    if (size != pictureBytes) {
        throw RunFailure(std::string(formName) + " frame " + std::to_string(frameNumber) + " holds " +
                         std::to_string(size) + " bytes, not the " + std::to_string(pictureBytes) + " of a " +
                         std::to_string(form.width) + " x " + std::to_string(form.height) + " picture");
    }
    return size;
}

}  // namespace reelpack
