// Files, folders and outside programs for tests that run real files through
// the program or through ffmpeg, and the small movie frames several of them
// build by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../tools/aviencode.h"
#include "avibuilder.h"

namespace reelpack::testing {

// A fresh folder under the system's temporary folder, named "<prefix>-XXXXXX",
// removed with everything in it when the object goes.  A test may take the
// owner's permissions away from it; they are given back before the removal.
class TempFolder {
public:
    // Creates the folder; throws std::runtime_error when it cannot.
    explicit TempFolder(const std::string& prefix);
    // Gives the owner full permissions again and removes the folder and its contents.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder itself.
    const std::filesystem::path& path() const { return path_; }
    // The path of a file called name in the folder.
    std::string file(const std::string& name) const;
    // The names of everything directly in the folder.
    std::set<std::string> names() const;

private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be opened.
// The lines of console text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// The console lines after the header walk's "Movie List!" line.
std::vector<std::string> conversionLines(const std::string& console);

Bytes readFile(const std::filesystem::path& name);

// The whole file as text; empty when it cannot be opened.
std::string readText(const std::filesystem::path& name);

// Writes bytes as the whole file; throws std::runtime_error when the write fails.
void writeFile(const std::filesystem::path& name, const Bytes& bytes);

// The sizes of the chunks with the given id in an AVI's movie list, in
// order (lists entered, the index not).
std::vector<std::uint32_t> movieChunkSizes(const Bytes& file, const std::string& id);

// Whether an executable of that name stands in one of the folders of PATH.
bool programOnPath(const std::string& name);

// programOnPath("ffmpeg").
bool ffmpegOnPath();

// Runs a program (found on PATH) with its standard output and error appended
// to log; returns its exit status, or -1 when it did not exit normally.
int runCommand(const std::vector<std::string>& command, const std::string& log);

// A "DIB " frame stored top row first (for a negative biHeight): the pixels of
// rgb (top row first) with each pixel's bytes in the file's blue, green, red order.
Bytes dibFrameTopDown(const Bytes& rgb);

// A Microsoft Video 1 frame of solid 4 x 4 blocks, one entry per block in
// coding order (bottom block row first, left to right): an RGB555 colour
// painted solid (red never 1, which would read as a skip code), or nothing
// for a block the frame skips.
using MsvcBlocks = std::vector<std::optional<std::uint16_t>>;

// The coded frame: each solid block is its colour word with bit 15 set; each
// run of skipped blocks is one skip code.
Bytes msvcSolidFrame(const MsvcBlocks& blocks);

// A "DIB " movie of the given frames (rgb, top row first), stored bottom up.
MovieRecipe dibMovieRecipe(std::int32_t width, std::int32_t height, const std::vector<Bytes>& rgbFrames);

// A Microsoft Video 1 movie ("MSVC", 16 bits, "00dc" chunks) of solid-block frames.
MovieRecipe msvcMovieRecipe(std::int32_t width, std::int32_t height, const std::vector<MsvcBlocks>& frames);

// Writes a "DIB " movie of 640 x 480 whose frame data are holes of a sparse
// file: big to convert, small on disk.  Throws std::runtime_error when the
// file cannot be written.  With countInHeader false the main header counts
// 0 frames, as a movie written to a pipe does.
void writeSparseMovie(const std::string& name, std::uint32_t frames, bool countInHeader = true);

// The palettised codecs the project's encoders write (tools/aviencode.h).
enum class PalettedCodec { rle8, rle4, msvc8 };

// A palettised movie ("00dc" chunks, the palette in "strf") of pictures of
// palette indexes, top row first: the first picture and every keyInterval-th
// after it coded whole (keyInterval 0: the first only), the others as their
// changes to the picture before.  Handler and biCompression: "mrle" and 1
// (RLE8), "mrle" and 2 (RLE4), "MSVC" and "CRAM" (Video 1, 8 bits).
MovieRecipe palettedMovieRecipe(PalettedCodec codec, std::int32_t width, std::int32_t height,
                                const Bytes& paletteRgb, const std::vector<Bytes>& pictures,
                                std::size_t keyInterval = 0);

}  // namespace reelpack::testing
