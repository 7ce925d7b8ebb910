// The colours of a palette as the output's palette depth shows them.
#include "colour/shownpalette.h"

namespace reelpack {

Myrgb shownColour(const Myrgb& colour, PaletteDepth depth) {
    return {shownComponent(colour.red, depth), shownComponent(colour.green, depth),
            shownComponent(colour.blue, depth)};
}

Palette shownPalette(const Palette& palette, PaletteDepth depth) {
    Palette shown{};
    for (std::size_t i = 0; i < palette.size(); ++i) shown[i] = shownColour(palette[i], depth);
    return shown;
}

}  // namespace reelpack
