// The palette options: the palette file read from disk, the checks of the
// options against each other, and the held palette made of them.
#include "run/heldpalette.h"

#include <vector>

#include "base/errors.h"
#include "io/filelayer.h"

namespace reelpack {

namespace {

// A palette file is small, but an FLC or FLI names its palette in frame 0:
// the file is read up to this many bytes, which hold frame 0 of any picture
// that a palette is wanted from in practice.
constexpr std::size_t kPaletteFileLimit = std::size_t{16} << 20;

// The first kPaletteFileLimit bytes of the file, and whether it goes on past them.
std::vector<std::uint8_t> readFront(const std::string& name, bool& cut) {
    // Read in pieces: a palette file of a few hundred bytes takes as little.
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    FileInput input(name);
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t held = bytes.size();
        bytes.resize(held + kPiece);
        const std::size_t read = readRecords(input, bytes.data() + held, kPiece);
        bytes.resize(held + read);
        if (read < kPiece || bytes.size() > kPaletteFileLimit) break;
    }
    input.close();
    cut = bytes.size() > kPaletteFileLimit;
    if (cut) bytes.resize(kPaletteFileLimit);
    return bytes;
}

// What is wrong with the options together, "" when nothing.
std::string combinationProblem(const Options& options) {
    const bool reserving = options.reserved.any();
    if (!options.paletteFile.empty() && options.bestColour) {
        return "-palette and -best ask for two palettes: give one of them";
    }
    if (options.bestColour && (reserving || options.transparentIndex >= 0)) {
        return "-best makes a new palette every frame: it cannot keep reserved or transparent entries";
    }
    if (!options.paletteFile.empty() && options.globalPalette && !reserving) {
        return "-palette and -global ask for two palettes: with -reserve LIST, -global keeps the file's reserved "
               "entries and makes the movie's palette in the others";
    }
    if (options.keyGiven && transparentIndexOf(options) < 0) {
        return "-key needs -transparent INDEX: the entry its pixels take";
    }
    return {};
}

// The entries a pixel may take: those the file gives (with "-global", every
// entry, as its palette fills those the file keeps for nothing), less the
// reserved and the transparent one.
EntryMask usableEntries(const Options& options) {
    EntryMask usable = options.palette && !options.globalPalette ? options.palette->given : EntryMask().set();
    usable &= ~options.reserved;
    const int transparent = transparentIndexOf(options);
    if (transparent >= 0) usable.reset(static_cast<std::size_t>(transparent));
    return usable;
}

}  // namespace

bool holdsPalette(const Options& options) {
    return !options.paletteFile.empty() || options.reserved.any() || options.transparentIndex >= 0 ||
           options.keyGiven;
}

int transparentIndexOf(const Options& options) {
    if (options.transparentIndex >= 0) return options.transparentIndex;
    return options.palette ? options.palette->transparentIndex : -1;
}

std::string readPaletteOptions(Options& options, Console& console) {
    if (!options.paletteFile.empty()) {
        const std::string& name = options.paletteFile;
        bool cut = false;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = readFront(name, cut);
        } catch (const FileError& error) {
            return std::string("-palette: ") + error.what();
        }
        PaletteFile file = readPaletteFile(bytes, cut);
        if (!file.problem.empty()) return name + ": " + file.problem;
        console.line() << "Palette: " << name << " (" << file.kind << ", " << std::to_string(file.given.count()) << " colours)";
        if (!file.note.empty()) console.line() << "Palette: " << file.note;
        options.palette = std::move(file);
    }
    const std::string problem = combinationProblem(options);
    if (!problem.empty()) return problem;
    if (holdsPalette(options) && usableEntries(options).none()) {
        return "the options leave no palette entry for the pixels: every entry " +
               std::string(options.palette ? "the palette file gives " : "") + "is reserved or transparent";
    }
    return {};
}

HeldPalette heldPaletteOf(const Options& options, const Palette& inUse) {
    HeldPalette held;
    held.colours = options.palette ? options.palette->colours : inUse;
    held.usable = usableEntries(options);
    held.transparentIndex = transparentIndexOf(options);
    held.keyGiven = options.keyGiven;
    held.keyColour = options.keyColour;
    if (held.transparentIndex >= 0) {
        const auto index = static_cast<std::size_t>(held.transparentIndex);
        const bool fileGivesIt = options.palette && options.palette->given[index];
        if (!fileGivesIt) held.colours[index] = options.keyGiven ? unpackColour(options.keyColour) : Myrgb{};
    }
    return held;
}

}  // namespace reelpack
