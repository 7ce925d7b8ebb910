#include "codecs/framedecoder.h"

#include "codecs/cinepak.h"
#include "codecs/dib.h"
#include "codecs/indexed8.h"
#include "codecs/msrle.h"
#include "codecs/msvc.h"
#include "codecs/rgb16.h"
#include "base/errors.h"

namespace reelpack {

// The stream's handler picks the decoder; the header walk has refused every
// handler that none of them reads.
std::unique_ptr<FrameDecoder> makeFrameDecoder(const MovieForm& form) {
    if (isVideo1Handler(form.handler)) return makeMsvcDecoder(form);
    if (form.handler.is("CVID")) return makeCinepakDecoder(form);
    if ((form.compression == 1 || form.compression == 2) && isRleHandler(form.handler)) return makeMsRleDecoder(form);
    // Uncompressed video, by its bit depth.  "DIB " has always been taken
    // whatever its biCompression says; the other names of uncompressed
    // video need BI_RGB.
    if (!form.handler.is("DIB ") && form.compression != 0) {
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
