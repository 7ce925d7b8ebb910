// A strict FLI reader: it accepts only the layout that the strictest FLI
// readers (game engines of the DOS years) take, and names the first thing
// that is not, while it decodes every frame.
//
//   header   128 bytes: size = the file's length, magic 0xAF11, frames >= 1,
//            320 x 200, depth 8, flags 3, speed >= 1 (in 1/70 s), and every
//            other byte 0
//   frame 0  a COLOR_64 chunk (type 11) of exactly 778 bytes (one packet,
//            skip 0, count 0 = 256 entries, each value 0..63), then BYTE_RUN
//            (15) or FLI_COPY (16, 64,000 pixels)
//   later    one DELTA_FLI chunk (12), after a COLOR_64 chunk where the
//            palette changes (one that changes nothing is refused); BYTE_RUN
//            or FLI_COPY stand in for the delta where it would not fit the
//            frame, and are reported as such
//   frames   header size (16 bytes: size, 0xF1FA, chunk count, 8 zero bytes)
//            and chunks adding up exactly; every frame under 64 KiB; every
//            chunk of even size, its body read exactly (one zero pad byte
//            after a body of odd length); packet counts exact; no packet of
//            size 0 and no run past the end of its line
//   the end  frames + 1 frames (the last, the ring frame, shows frame 0's
//            picture and palette again), ending at the file's end
//
// It stands alone (the format's numbers are written here again, not taken
// from the writer) and never reads outside the bytes it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace reelpack::testing {

inline constexpr std::size_t kFliPixels = 320 * 200;

struct FliFrame {
    std::size_t offset = 0;              // of the frame header in the file
    std::uint32_t size = 0;
    std::vector<std::uint16_t> chunkTypes;
    std::vector<std::uint8_t> picture;   // after this frame, 320 x 200 pixel values
    std::array<std::uint8_t, 768> palette{};  // 6-bit, in force after this frame
};

struct FliFile {
    std::uint16_t frameCount = 0;  // the header's (the ring frame not counted)
    std::uint16_t speed = 0;       // in 1/70 s
    std::vector<FliFrame> frames;  // every frame read, the ring frame last
    std::string problem;           // the first fault, "" when the file is strictly FLI
    bool ok() const { return problem.empty(); }
};

FliFile readFliStrictly(std::span<const std::uint8_t> file);

// A DELTA_FLI chunk's body applied strictly to a 320 x 200 picture: the
// first fault, "" when the body holds exactly its lines (and a pad byte
// after an odd length).
std::string walkDeltaFli(std::span<const std::uint8_t> body, std::uint8_t* picture);

// The colours of frame k as a player shows them, three bytes a pixel, each
// 6-bit value v widened as widen(v) does.
std::vector<std::uint8_t> fliFrameColours(const FliFile& fli, std::size_t k, std::uint8_t (*widen)(std::uint8_t));

// The widenings of the players: ffmpeg's (v << 2 | v >> 4), Pillow's
// (v << 2), and the exact one (v * 255 / 63) that reelpack's colour search uses.
std::uint8_t widenAsFfmpeg(std::uint8_t value);
std::uint8_t widenByShift(std::uint8_t value);
std::uint8_t widenExactly(std::uint8_t value);

}  // namespace reelpack::testing
