// The palette options of a run ("-palette FILE", "-reserve", "-transparent",
// "-key"): the palette file read, the options checked against each other,
// and the held palette (colourstage's HeldPalette) they ask for on a movie.
#pragma once

#include <string>

#include "base/console.h"
#include "colour/heldpalettestage.h"
#include "run/options.h"

namespace reelpack {

// Whether the options hold the run to a palette: one of the four given (or
// a palette file that names a transparent entry).
bool holdsPalette(const Options& options);

// Reads the "-palette" file into options.palette (and prints its line when
// the file's values were widened); then checks that the options ask for one
// palette and leave an entry for the pixels.  The reason for standard error
// when they do not or the file cannot be read or is no palette file, ""
// when the run can go on.
std::string readPaletteOptions(Options& options, Console& console);

// The entry of transparent pixels: "-transparent", else the palette file's, else -1.
int transparentIndexOf(const Options& options);

// The held palette on a movie whose palette in use (3-3-2, black for
// "-global", an 8-bit movie's own) is inUse: the file's colours, or
// inUse's; the usable entries; the transparent entry and its colour (the
// file's when it gives that entry, else the key colour, else black).
HeldPalette heldPaletteOf(const Options& options, const Palette& inUse);

}  // namespace reelpack
