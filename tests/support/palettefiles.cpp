/*
 * Builds palette files in memory from a list of colours, one byte layout per kind.
 * paletteFileBytes picks the layout and leans on small writers: text lines for JASC and GIMP, a
 * padded 768-byte table for the raw kinds and ACT, a one-frame FLIC for FLC and FLI. The colour
 * values go in unchanged, so the 6-bit kinds need 6-bit input such as vgaPalette6 gives, and
 * widened turns such a list into its 8-bit equivalent.
 */
#include "palettefiles.h"

#include <algorithm>

namespace reelpack::testing {

namespace {

// Low byte first: 0xF1FA is stored as FA F1. Bits above the sixteenth are dropped.
void put16(Bytes& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& bytes, std::uint32_t value) {
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// Overwrites four bytes already present, low byte first; at + 4 must not pass the end of bytes.
void set32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string colourLine(const Rgb& c) {
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// 256 entries of R, G, B, black past the colours.
Bytes table(const std::vector<Rgb>& colours) {
    Bytes bytes(768, 0);
    // Colours past the 256th are left out, which keeps the table at 768 bytes.
    for (std::size_t i = 0; i < std::min<std::size_t>(colours.size(), 256); ++i) {
        std::copy(colours[i].begin(), colours[i].end(), bytes.begin() + static_cast<std::ptrdiff_t>(3 * i));
    }
    return bytes;
}

// An FLC or FLI of one frame that holds one colour chunk (one packet of
// all the colours) and nothing else.
Bytes flicBytes(bool fli, const std::vector<Rgb>& colours) {
    Bytes file(128, 0);
    set32(file, 0, 0);
    file[4] = 0x11;
    file[5] = 0xAF;
    if (!fli) file[4] = 0x12;
    file[6] = 1;                 // one frame
    file[8] = 8;                 // 8 x 8 pixels
    file[10] = 8;
    file[12] = 8;                // depth
    // The frame follows the 128-byte header directly, so its offset is the header's length.
    if (!fli) set32(file, 80, 128);  // frame 0's offset
    Bytes chunk;
    put32(chunk, 0);
    put16(chunk, fli ? 11 : 4);
    put16(chunk, 1);                 // one packet
    chunk.push_back(0);              // skip none
    chunk.push_back(static_cast<std::uint8_t>(colours.size() & 0xFF));  // 0 stands for 256
    for (const Rgb& c : colours) chunk.insert(chunk.end(), c.begin(), c.end());
    // Before padding the chunk has 10 + 3n bytes, so an odd number of colours leaves it odd: 3
    // colours give 19, padded to 20, while 256 give 778. The size patched in next counts the pad
    // byte.
    if (chunk.size() % 2) chunk.push_back(0);
    set32(chunk, 0, static_cast<std::uint32_t>(chunk.size()));
    Bytes frame;
    put32(frame, static_cast<std::uint32_t>(16 + chunk.size()));
    put16(frame, 0xF1FA);
    put16(frame, 1);
    // Eight bytes are written so far; this fills the 16-byte frame header with zeros before the
    // chunk is appended.
    frame.resize(16, 0);
    frame.insert(frame.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), frame.begin(), frame.end());
    set32(file, 0, static_cast<std::uint32_t>(file.size()));
    return file;
}

}  // namespace

std::string kindName(PaletteKind kind) {
    switch (kind) {
        case PaletteKind::Jasc: return "Jasc";
        case PaletteKind::Riff: return "Riff";
        case PaletteKind::Gimp: return "Gimp";
        case PaletteKind::Act: return "Act";
        case PaletteKind::Table: return "Table";
        case PaletteKind::Vga: return "Vga";
        case PaletteKind::Flc: return "Flc";
        case PaletteKind::Fli: return "Fli";
    }
    return "?";
}

Bytes paletteFileBytes(PaletteKind kind, const std::vector<Rgb>& colours, unsigned actTransparent) {
    switch (kind) {
        case PaletteKind::Jasc: {
            std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n";
            for (const Rgb& c : colours) text += colourLine(c) + "\r\n";
            return textBytes(text);
        }
        case PaletteKind::Gimp: {
            std::string text = "GIMP Palette\nName: Test colours\nColumns: 16\n#\n# a comment\n";
            for (std::size_t i = 0; i < colours.size(); ++i) {
                // Every third entry (0, 3, 6 and so on) carries a name after a tab, so one file
                // holds both named and unnamed entries.
                text += colourLine(colours[i]) + (i % 3 == 0 ? "\tColour " + std::to_string(i) : "") + "\n";
            }
            return textBytes(text);
        }
        case PaletteKind::Riff: {
            Bytes bytes = textBytes("RIFF");
            put32(bytes, 0);
            bytes.insert(bytes.end(), {'P', 'A', 'L', ' ', 'd', 'a', 't', 'a'});
            // The data chunk holds two 16-bit fields and four bytes per colour: 4 + 4 * 256 = 1028
            // for 256 colours.
            put32(bytes, static_cast<std::uint32_t>(4 + 4 * colours.size()));
            put16(bytes, 0x0300);
            put16(bytes, static_cast<unsigned>(colours.size()));
            for (const Rgb& c : colours) bytes.insert(bytes.end(), {c[0], c[1], c[2], 0});
            // The RIFF size leaves out the eight bytes of id and size before it: a file of 1048
            // bytes stores 1040.
            set32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
            return bytes;
        }
        case PaletteKind::Act: {
            Bytes bytes = table(colours);
            const auto count = static_cast<unsigned>(colours.size());
            // High byte first, unlike put16: a count of 256 is stored as 01 00.
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                       static_cast<std::uint8_t>(actTransparent >> 8),
                                       static_cast<std::uint8_t>(actTransparent)});
            return bytes;
        }
        // Nothing in the bytes tells these two apart; the difference lies in the range of the
        // values the caller passes.
        case PaletteKind::Table:
        case PaletteKind::Vga: return table(colours);
        case PaletteKind::Flc: return flicBytes(false, colours);
        case PaletteKind::Fli: return flicBytes(true, colours);
    }
    return {};
}

// Adding 31 before dividing by 63 rounds to the nearest value: 32 gives 8191 / 63 = 130, where
// plain division would give 129. The input must be at most 63, since 64 would give 259 and wrap to
// 3.
std::uint8_t widen6(std::uint8_t value) { return static_cast<std::uint8_t>((value * 255 + 31) / 63); }

std::vector<Rgb> vgaPalette6() {
    std::vector<Rgb> colours;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 7; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Integer division sets the levels: 0, 12, 25, 37, 50, 63 for red and blue, 0, 10,
                // 21, 31, 42, 52, 63 for green. Blue runs fastest, so a colour's index is (r * 7 +
                // g) * 6 + b.
                colours.push_back({static_cast<std::uint8_t>(r * 63 / 5), static_cast<std::uint8_t>(g * 63 / 6),
                                   static_cast<std::uint8_t>(b * 63 / 5)});
            }
        }
    }
    // None of these greys is a red level of the cube, so they repeat no entry and bring the list
    // to 256 distinct colours.
    for (const std::uint8_t grey : {8, 21, 42, 55}) colours.push_back({grey, grey, grey});
    return colours;
}

std::vector<Rgb> widened(const std::vector<Rgb>& colours6) {
    std::vector<Rgb> colours;
    for (const Rgb& c : colours6) colours.push_back({widen6(c[0]), widen6(c[1]), widen6(c[2])});
    return colours;
}

}  // namespace reelpack::testing
