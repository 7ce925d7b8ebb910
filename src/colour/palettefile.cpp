// Palette files read by content: one reader per kind, and the choice of
// reader by the file's first bytes and size.
#include "colour/palettefile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/byteorder.h"

namespace reelpack {

namespace {

constexpr std::size_t kEntryCount = 256;
constexpr std::size_t kTableBytes = 3 * kEntryCount;  // 256 entries of R, G, B
constexpr std::size_t kLongActBytes = kTableBytes + 4;

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return textOf(bytes).substr(0, prefix.size()) == prefix;
}

PaletteFile refused(std::string problem) {
    PaletteFile file;
    file.problem = std::move(problem);
    return file;
}

// Sets entry `entry` of the file to the colour, marking it given.
void give(PaletteFile& file, std::size_t entry, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    file.colours[entry] = {red, green, blue};
    file.given.set(entry);
}

std::string countText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " colour" : " colours");
}

std::string tooMany(const std::string& kind, std::size_t count) {
    return kind + " palette holds " + countText(count) + "; an 8-bit palette holds 256 at most";
}

// ---- text: lines and numbers ----

// The lines of a text, each without its line end ("\n" or "\r\n") and the
// blanks around it.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        const std::size_t last = line.find_last_not_of(" \t\r");
        lines.push_back(first == std::string_view::npos ? std::string_view{} : line.substr(first, last - first + 1));
    }
    return lines;
}

// The words of a line, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        const std::size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end - at));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

// A decimal number of at most `limit`, or nothing when the word is not one.
std::optional<unsigned> numberOf(std::string_view word, unsigned limit) {
    if (word.empty() || word.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

// A colour of three words, each 0 to 255.
bool readColourWords(const std::vector<std::string_view>& words, std::uint8_t (&rgb)[3]) {
    if (words.size() < 3) return false;
    for (int c = 0; c < 3; ++c) {
        const std::optional<unsigned> value = numberOf(words[static_cast<std::size_t>(c)], 255);
        if (!value) return false;
        rgb[c] = static_cast<std::uint8_t>(*value);
    }
    return true;
}

// "line N: ..." for a line of the file (counted from 1).
std::string atLine(std::size_t line, const std::string& what) { return "line " + std::to_string(line + 1) + ": " + what; }

// ---- the readers, one per kind ----

PaletteFile readJascPal(std::string_view text) {
    std::vector<std::string_view> lines = linesOf(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() < 3 || lines[1] != "0100") return refused("JASC-PAL palette lacks its version line 0100");
    const std::optional<unsigned> count = numberOf(lines[2], 99999);
    if (!count) return refused("JASC-PAL palette: line 3 is no colour count");
    if (*count > kEntryCount) return refused(tooMany("JASC-PAL", *count));
    const std::size_t given = lines.size() - 3;
    if (given != *count) {
        return refused("JASC-PAL palette says " + countText(*count) + " but gives " + std::to_string(given));
    }
    PaletteFile file;
    for (std::size_t i = 0; i < given; ++i) {
        std::uint8_t rgb[3];
        const std::vector<std::string_view> words = wordsOf(lines[3 + i]);
        if (words.size() != 3 || !readColourWords(words, rgb)) {
            return refused("JASC-PAL palette: " + atLine(3 + i, "not a colour of three values 0 to 255"));
        }
        give(file, i, rgb[0], rgb[1], rgb[2]);
    }
    file.kind = "JASC-PAL";
    return file;
}

PaletteFile readGimpPalette(std::string_view text) {
    const std::vector<std::string_view> lines = linesOf(text);
    PaletteFile file;
    std::size_t count = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line[0] == '#') continue;
        if (count == 0 && (line.starts_with("Name:") || line.starts_with("Columns:"))) continue;
        std::uint8_t rgb[3];
        if (!readColourWords(wordsOf(line), rgb)) {
            return refused("GIMP palette: " + atLine(i, "not a colour of three values 0 to 255"));
        }
        if (count < kEntryCount) give(file, count, rgb[0], rgb[1], rgb[2]);
        ++count;
    }
    if (count > kEntryCount) return refused(tooMany("GIMP", count));
    if (count == 0) return refused("GIMP palette holds no colours");
    file.kind = "GIMP";
    return file;
}

// RIFF "PAL ": chunks of a four-letter type and a 32-bit size, each padded
// to an even length; the palette is the "data" chunk's.
PaletteFile readRiffPalette(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) return refused("RIFF palette is cut short inside its header");
    const std::uint64_t riffEnd = std::uint64_t{getLe32(bytes.data() + 4)} + 8;
    if (riffEnd > bytes.size()) return refused("RIFF palette is cut short: its header counts " +
                                               std::to_string(riffEnd) + " bytes, the file holds " +
                                               std::to_string(bytes.size()));
    std::size_t at = 12;
    while (at + 8 <= riffEnd) {
        const std::uint32_t size = getLe32(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        if (size > riffEnd - body) return refused("RIFF palette is cut short inside a chunk");
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (size < 4) return refused("RIFF palette's data chunk is cut short");
            const std::uint16_t version = getLe16(bytes.data() + body);
            const std::uint16_t count = getLe16(bytes.data() + body + 2);
            if (version != 0x0300) return refused("RIFF palette has version " + std::to_string(version) + ", not 0x0300");
            if (count > kEntryCount) return refused(tooMany("RIFF", count));
            if (count == 0) return refused("RIFF palette holds no colours");
            if (4 + std::uint64_t{count} * 4 > size) {
                return refused("RIFF palette is cut short: it counts " + countText(count) + ", its data chunk holds " +
                               std::to_string((size - 4) / 4));
            }
            PaletteFile file;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* entry = bytes.data() + body + 4 + 4 * i;
                give(file, i, entry[0], entry[1], entry[2]);
            }
            file.kind = "RIFF";
            return file;
        }
        at = body + size + (size & 1);
    }
    return refused("RIFF palette has no data chunk");
}

// The 256 entries of a 768-byte table into the file, each of the first
// count given; widened when every byte of the table is at most 63.
void readTable(PaletteFile& file, const std::uint8_t* table, std::size_t count, bool widen) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = table + 3 * i;
        if (widen) give(file, i, widenComponent6(entry[0]), widenComponent6(entry[1]), widenComponent6(entry[2]));
        else give(file, i, entry[0], entry[1], entry[2]);
    }
}

PaletteFile readColourTable(std::span<const std::uint8_t> bytes) {
    PaletteFile file;
    const bool sixBit = std::all_of(bytes.begin(), bytes.begin() + kTableBytes, [](std::uint8_t v) { return v <= 63; });
    readTable(file, bytes.data(), kEntryCount, sixBit);
    file.kind = "768-byte colour table";
    if (sixBit) {
        file.kind = "6-bit VGA colour table";
        file.note = "no value is above 63: a 6-bit VGA table, each value v shown as v * 255 / 63";
    }
    return file;
}

// The long Adobe colour table: the colour count and the transparent index
// after the 256 entries, high byte first.
PaletteFile readLongAct(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* tail = bytes.data() + kTableBytes;
    const unsigned count = static_cast<unsigned>(tail[0] << 8 | tail[1]);
    const unsigned transparent = static_cast<unsigned>(tail[2] << 8 | tail[3]);
    if (count > kEntryCount) return refused(tooMany("ACT", count));
    if (count == 0) return refused("ACT palette holds no colours");
    if (transparent != 0xFFFF && transparent >= count) {
        return refused("ACT palette's transparent index " + std::to_string(transparent) + " is not one of its " +
                       countText(count));
    }
    PaletteFile file;
    readTable(file, bytes.data(), count, false);
    file.transparentIndex = transparent == 0xFFFF ? -1 : static_cast<int>(transparent);
    file.kind = "ACT";
    return file;
}

// FLC (0xAF12) and FLI (0xAF11): a 128-byte header, then frames of a 16-byte
// header (size, type 0xF1FA, chunk count) and chunks of a 6-byte header
// (size, type).  An FLC may put a prefix chunk (type 0xF100) before frame 0,
// whose place its header gives at offset 80.  The colour chunk's body: a
// packet count, then packets of (entries to skip, entries to set, 0 meaning
// 256), each entry three components.
constexpr std::size_t kFlcHeaderBytes = 128;
constexpr std::uint16_t kFliMagic = 0xAF11;
constexpr std::uint16_t kFlcMagic = 0xAF12;
constexpr std::uint16_t kFrameType = 0xF1FA;
constexpr std::uint16_t kColour256 = 4;
constexpr std::uint16_t kColour64 = 11;

bool isFlcOrFli(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 6) return false;
    const std::uint16_t magic = getLe16(bytes.data() + 4);
    return magic == kFliMagic || magic == kFlcMagic;
}

// The entries a colour chunk's body sets; false when a packet runs past it.
bool readColourPackets(PaletteFile& file, std::span<const std::uint8_t> body, bool sixBit) {
    if (body.size() < 2) return false;
    const std::size_t packets = getLe16(body.data());
    std::size_t at = 2, entry = 0;
    for (std::size_t p = 0; p < packets && entry < kEntryCount; ++p) {
        if (at + 2 > body.size()) return false;
        entry += body[at];
        const std::size_t count = body[at + 1] == 0 ? kEntryCount : body[at + 1];
        at += 2;
        if (at + 3 * count > body.size()) return false;
        for (std::size_t i = 0; i < count && entry < kEntryCount; ++i, ++entry, at += 3) {
            if (sixBit) {
                give(file, entry, widenComponent6(body[at] & 63u), widenComponent6(body[at + 1] & 63u),
                     widenComponent6(body[at + 2] & 63u));
            } else {
                give(file, entry, body[at], body[at + 1], body[at + 2]);
            }
        }
    }
    return true;
}

PaletteFile readFlcPalette(std::span<const std::uint8_t> bytes, bool fileCut) {
    const std::string kind = getLe16(bytes.data() + 4) == kFliMagic ? "FLI" : "FLC";
    const std::string cut = kind + " file is cut short " + (fileCut ? "(or its frame 0 lies past the first bytes read) " : "");
    if (bytes.size() < kFlcHeaderBytes) return refused(cut + "inside its header");
    std::uint64_t at = kFlcHeaderBytes;
    if (kind == "FLC" && getLe32(bytes.data() + 80) >= kFlcHeaderBytes) at = getLe32(bytes.data() + 80);
    // Frame 0: the first frame chunk, past any prefix chunk.
    for (;;) {
        if (at + 16 > bytes.size()) return refused(cut + "before frame 0");
        const std::uint32_t size = getLe32(bytes.data() + at);
        if (getLe16(bytes.data() + at + 4) == kFrameType) break;
        if (size < 6) return refused(kind + " file has no frame 0");
        at += size;
    }
    const std::uint64_t frameEnd = at + getLe32(bytes.data() + at);
    const std::size_t chunks = getLe16(bytes.data() + at + 6);
    if (frameEnd > bytes.size() && !fileCut) return refused(cut + "inside frame 0");
    at += 16;
    for (std::size_t c = 0; c < chunks; ++c) {
        if (at + 6 > std::min<std::uint64_t>(frameEnd, bytes.size())) return refused(cut + "inside frame 0");
        const std::uint32_t size = getLe32(bytes.data() + at);
        const std::uint16_t type = getLe16(bytes.data() + at + 4);
        if (size < 6 || at + size > frameEnd) return refused(kind + " file's frame 0 holds a chunk past its end");
        if (type == kColour256 || type == kColour64) {
            if (at + size > bytes.size()) return refused(cut + "inside frame 0's palette");
            PaletteFile file;
            if (!readColourPackets(file, bytes.subspan(static_cast<std::size_t>(at) + 6, size - 6), type == kColour64)) {
                return refused(kind + " file's palette chunk is cut short");
            }
            if (file.given.none()) return refused(kind + " file's frame 0 palette sets no colours");
            file.kind = kind + (type == kColour64 ? " (COLOR_64)" : " (COLOR_256)");
            if (type == kColour64) file.note = "frame 0's palette is in 6-bit values, each value v shown as v * 255 / 63";
            return file;
        }
        at += size;
    }
    return refused(kind + " file's frame 0 holds no palette");
}

}  // namespace

PaletteFile readPaletteFile(std::span<const std::uint8_t> bytes, bool fileCut) {
    if (startsWith(bytes, "JASC-PAL")) return readJascPal(textOf(bytes));
    if (startsWith(bytes, "GIMP Palette")) return readGimpPalette(textOf(bytes));
    if (startsWith(bytes, "RIFF") && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "PAL ", 4) == 0) {
        return readRiffPalette(bytes);
    }
    if (isFlcOrFli(bytes)) return readFlcPalette(bytes, fileCut);
    if (!fileCut && bytes.size() == kLongActBytes) return readLongAct(bytes);
    if (!fileCut && bytes.size() == kTableBytes) return readColourTable(bytes);
    return refused("not a palette file of a kind read (JASC-PAL, RIFF PAL, GIMP, ACT, a 768-byte colour table, "
                   "FLC or FLI)");
}

}  // namespace reelpack
