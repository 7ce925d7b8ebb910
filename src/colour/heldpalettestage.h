// The palette a run is held to, as a game's or an engine's files demand it:
// given entry for entry ("-palette FILE", or the palette in use), with
// entries no pixel may take ("-reserve": an engine's interface colours) and
// one entry for transparent pixels only ("-transparent INDEX").  It is
// written once with frame 0 and never changes (but where it follows an
// 8-bit movie's own palette).
//
// Every pixel becomes the nearest usable entry (least squared distance in
// R, G, B; the lowest index of equals), or with dither an ordered pattern of
// two usable entries, as "-global -dither" draws them.  A pixel is
// transparent when the frame is 32-bit and its fourth byte (alpha) is below
// kOpaqueAlpha, or when its colour is exactly the key colour: it takes the
// transparent entry, which nothing else takes.
//
// The colours searched are those of the palette as it is shown (palette()),
// taken from the one place shownColours() names: a player shows nothing
// else, and a form that shows fewer bits a component would widen them there.
#pragma once

#include <cstdint>
#include <memory>

#include "colour/colourstage.h"
#include "colour/nearestentry.h"

namespace reelpack {

struct HeldPalette {
    Palette colours{};           // the palette as written, entry for entry
    EntryMask usable;            // the entries a pixel may take
    int transparentIndex = -1;   // the entry of transparent pixels; -1: none
    bool keyGiven = false;       // pixels of exactly keyColour are transparent
    std::uint32_t keyColour = 0; // 0xRRGGBB
};

// Alpha at or above this is opaque; below, the pixel is transparent.
inline constexpr std::uint8_t kOpaqueAlpha = 128;

// Whether a pixel of the colour is transparent by the key (transparency asked for).
inline bool isKeyed(const HeldPalette& held, std::uint32_t colour) {
    return held.transparentIndex >= 0 && held.keyGiven && colour == held.keyColour;
}

// The held palette with a movie's palette laid into its usable entries:
// the k-th usable entry takes entry k of built (entries past the colours a
// palette of that many entries holds repeat its entry 0, so never count).
HeldPalette withBuiltPalette(HeldPalette held, const Palette& built);

// The stage for colours: 24- and 32-bit frames, 15-bit colours.
std::unique_ptr<ColourStage> makeHeldPaletteStage(const HeldPalette& held, bool dither);

// The stage for an 8-bit movie: each of the movie's palette entries maps to
// its nearest usable entry (or, of the key colour, to the transparent
// entry), a map of 256 made again whenever the movie's palette changes, and
// the decoded picture is written through it.  With followMovie, the palette
// written is the movie's own (the transparent entry set to the held
// palette's colour of it) and changes when the movie's does; otherwise it is
// the held palette's.
std::unique_ptr<ColourStage> makeHeldIndexedStage(const HeldPalette& held, const Palette& moviePalette,
                                                  bool followMovie);

// The first pass of "-global" for a held palette with a transparent
// entry: transparent pixels never show their colours, so gathering hands
// only the opaque pixels of each frame on to gatherer (as one row).
std::unique_ptr<ColourGatherer> makeOpaqueColourGatherer(std::unique_ptr<ColourGatherer> gatherer,
                                                         const HeldPalette& held);

}  // namespace reelpack
