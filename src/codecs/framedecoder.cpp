// The one piece of the decoder interface with code of its own: a
// palettised format's colour table as a palette.
#include "codecs/framedecoder.h"

#include "base/errors.h"

namespace reelpack {

Palette formatPalette(const MovieForm& form, std::size_t maxEntries) {
    const std::size_t entries = form.coloursUsed == 0 ? maxEntries : form.coloursUsed;
    if (entries > maxEntries) {
        throw RunFailure("The colour table holds " + std::to_string(form.coloursUsed) + " entries; " +
                         std::to_string(form.bitDepth) + "-bit video has at most " +
                         std::to_string(maxEntries));
    }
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

}  // namespace reelpack
