// Palette files: every kind read (written here, byte by byte), read into
// the same palette; the bad ones refused, by the reader and by the program
// before it makes any output; and the "-reserve" list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "colour/palettefile.h"
#include "ffmpegtest.h"
#include "palettefiles.h"
#include "run/commandline.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;
using avi::PaletteKind;
using avi::Rgb;

const PaletteKind kKinds[] = {PaletteKind::Jasc,  PaletteKind::Riff, PaletteKind::Gimp, PaletteKind::Act,
                              PaletteKind::Table, PaletteKind::Vga,  PaletteKind::Flc,  PaletteKind::Fli};

bool sixBit(PaletteKind kind) { return kind == PaletteKind::Vga || kind == PaletteKind::Fli; }

reelpack::PaletteFile readBytes(const Bytes& bytes) { return reelpack::readPaletteFile(bytes); }

// The palette as the reader should give it: the colours, black past them.
reelpack::Palette expectedPalette(const std::vector<Rgb>& colours) {
    reelpack::Palette palette{};
    for (std::size_t i = 0; i < colours.size(); ++i) palette[i] = {colours[i][0], colours[i][1], colours[i][2]};
    return palette;
}

// Every kind, written from the same 256 colours (6-bit kinds from their
// 6-bit values), reads into the same palette, every entry given.
TEST(PaletteFile, EveryKindReadsIntoTheSamePalette) {
    const std::vector<Rgb> colours6 = avi::vgaPalette6();
    const std::vector<Rgb> colours = avi::widened(colours6);
    for (const PaletteKind kind : kKinds) {
        SCOPED_TRACE(avi::kindName(kind));
        const reelpack::PaletteFile file = readBytes(avi::paletteFileBytes(kind, sixBit(kind) ? colours6 : colours));
        ASSERT_EQ(file.problem, "");
        EXPECT_EQ(file.colours, expectedPalette(colours));
        EXPECT_TRUE(file.given.all());
        EXPECT_EQ(file.transparentIndex, -1);
        // Only the 6-bit kinds say that their values were widened.
        EXPECT_EQ(file.note.empty(), !sixBit(kind)) << file.note;
    }
}

// A palette of fewer colours gives those entries only; the rest are black
// and not given.  (The 768-byte table always gives all 256.)
TEST(PaletteFile, FewerColoursGiveTheirEntriesOnly) {
    const std::vector<Rgb> colours = {{255, 0, 0}, {0, 200, 0}, {1, 2, 3}, {0, 0, 0}, {90, 91, 255}};
    for (const PaletteKind kind : {PaletteKind::Jasc, PaletteKind::Riff, PaletteKind::Gimp, PaletteKind::Act,
                                   PaletteKind::Flc}) {
        SCOPED_TRACE(avi::kindName(kind));
        const reelpack::PaletteFile file = readBytes(avi::paletteFileBytes(kind, colours));
        ASSERT_EQ(file.problem, "");
        EXPECT_EQ(file.colours, expectedPalette(colours));
        EXPECT_EQ(file.given.count(), colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i) EXPECT_TRUE(file.given[i]) << i;
    }
}

// The long ACT's transparent index is kept; 0xFFFF names none.
TEST(PaletteFile, ActNamesItsTransparentIndex) {
    const std::vector<Rgb> colours(20, Rgb{10, 20, 30});
    EXPECT_EQ(readBytes(avi::paletteFileBytes(PaletteKind::Act, colours, 7)).transparentIndex, 7);
    EXPECT_EQ(readBytes(avi::paletteFileBytes(PaletteKind::Act, colours, 0xFFFF)).transparentIndex, -1);
}

// An FLC's frame 0 may follow a prefix chunk, and its palette may come in
// packets that skip entries: only the entries set are given.
TEST(PaletteFile, FlcPrefixChunkAndSkippingPackets) {
    Bytes file = avi::paletteFileBytes(PaletteKind::Flc, {{1, 2, 3}});
    // The prefix chunk (type 0xF100) of 16 bytes before frame 0.
    Bytes prefix = {16, 0, 0, 0, 0x00, 0xF1};
    prefix.resize(16, 0);
    file.insert(file.begin() + 128, prefix.begin(), prefix.end());
    // The colour chunk: two packets, entries 3-4 then 10.
    const std::size_t chunk = 128 + 16 + 16;
    Bytes body = {2, 0, 3, 2, 9, 9, 9, 8, 8, 8, 5, 1, 7, 7, 7};
    Bytes colourChunk = {static_cast<std::uint8_t>(6 + body.size()), 0, 0, 0, 4, 0};
    colourChunk.insert(colourChunk.end(), body.begin(), body.end());
    file.resize(chunk);
    file.insert(file.end(), colourChunk.begin(), colourChunk.end());
    const std::uint32_t frameSize = static_cast<std::uint32_t>(16 + colourChunk.size());
    for (int i = 0; i < 4; ++i) file[128 + 16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frameSize >> (8 * i));
    const reelpack::PaletteFile read = readBytes(file);
    ASSERT_EQ(read.problem, "");
    EXPECT_EQ(read.given.count(), 3u);
    EXPECT_TRUE(read.given[3] && read.given[4] && read.given[10]);
    EXPECT_EQ(read.colours[3], (reelpack::Myrgb{9, 9, 9}));
    EXPECT_EQ(read.colours[10], (reelpack::Myrgb{7, 7, 7}));
}

// A 768-byte table with a byte above 63 is 8-bit, even where most are low.
TEST(PaletteFile, OneByteAbove63MakesTheTableEightBit) {
    std::vector<Rgb> colours(256, Rgb{10, 20, 30});
    colours[200] = {64, 0, 0};
    const reelpack::PaletteFile file = readBytes(avi::paletteFileBytes(PaletteKind::Table, colours));
    ASSERT_EQ(file.problem, "");
    EXPECT_EQ(file.colours[0], (reelpack::Myrgb{10, 20, 30}));
    EXPECT_EQ(file.note, "");
}

struct BadFile {
    const char* name;
    Bytes bytes;
    const char* problem;  // a part of the reason given
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cutTo(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<BadFile> badFiles() {
    const std::vector<Rgb> many(257, Rgb{1, 2, 3});
    const std::vector<Rgb> four(4, Rgb{4, 5, 6});
    Bytes act257 = avi::paletteFileBytes(PaletteKind::Act, four);
    act257[768] = 1;
    act257[769] = 1;
    Bytes riffVersion = avi::paletteFileBytes(PaletteKind::Riff, four);
    riffVersion[20] = 0x00;
    riffVersion[21] = 0x01;
    const Bytes flc = avi::paletteFileBytes(PaletteKind::Flc, four);
    return {
        {"JascCountTooLarge", text("JASC-PAL\n0100\n5\n1 2 3\n4 5 6\n7 8 9\n1 1 1\n"), "says 5 colours but gives 4"},
        {"JascCountTooSmall", text("JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n7 8 9\n1 1 1\n"), "says 3 colours but gives 4"},
        {"Jasc257", avi::paletteFileBytes(PaletteKind::Jasc, many), "holds 257 colours"},
        {"JascValueTooLarge", text("JASC-PAL\n0100\n1\n1 256 3\n"), "line 4: not a colour"},
        {"JascNoVersion", text("JASC-PAL\n1 2 3\n"), "version line"},
        {"Gimp257", avi::paletteFileBytes(PaletteKind::Gimp, many), "holds 257 colours"},
        {"GimpBadLine", text("GIMP Palette\n1 2 3\nred green blue\n"), "line 3"},
        {"Riff257", avi::paletteFileBytes(PaletteKind::Riff, many), "holds 257 colours"},
        {"RiffCutShort", cutTo(avi::paletteFileBytes(PaletteKind::Riff, four), 25), "cut short"},
        {"RiffWrongVersion", riffVersion, "version"},
        {"Act257", act257, "holds 257 colours"},
        {"ActTransparentPastCount", avi::paletteFileBytes(PaletteKind::Act, four, 9), "transparent index 9"},
        {"TableCutShort", cutTo(avi::paletteFileBytes(PaletteKind::Table, four), 767), "not a palette file"},
        {"FlcCutShort", cutTo(flc, flc.size() - 5), "cut short"},
        {"FlcHeaderOnly", cutTo(flc, 100), "cut short"},
        {"TextNotAPalette", text("Dear reader,\nthis is a letter, not a palette.\n"), "not a palette file"},
        {"Empty", {}, "not a palette file"},
    };
}

class BadPaletteFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadPaletteFiles, AreRefusedWithTheirReason) {
    const reelpack::PaletteFile file = readBytes(GetParam().bytes);
    EXPECT_NE(file.problem.find(GetParam().problem), std::string::npos) << file.problem;
}

INSTANTIATE_TEST_SUITE_P(Table, BadPaletteFiles, ::testing::ValuesIn(badFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the program: each bad file is refused before anything is made,
// with one line on standard error naming the file, status 1, and no
// output file.
class PaletteRefusals : public avi::FfmpegTest {
protected:
    PaletteRefusals() : FfmpegTest("reelpack-palrefuse") {}

    std::string movie() {
        const std::string name = folder_.file("m.avi");
        if (!std::filesystem::exists(name)) {
            EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x16:rate=10", "-frames:v", "2", "-c:v", "rawvideo",
                              "-pix_fmt", "bgr24", name}),
                      0)
                << readLog();
        }
        return name;
    }

    // Runs the program with the options; standard error's lines go to errors.
    int run(const std::vector<std::string>& options, const std::string& output, std::vector<std::string>& errors) {
        std::vector<std::string> command = {REELPACK_BINARY};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"-o", output, movie()});
        const std::string errorsFile = folder_.file("errors.txt");
        std::string script = "'" REELPACK_BINARY "'";
        for (std::size_t i = 1; i < command.size(); ++i) script += " '" + command[i] + "'";
        const int status = avi::runCommand({"bash", "-c", script + " 2> '" + errorsFile + "'"}, log_);
        errors = avi::splitLines(avi::readText(errorsFile));
        return status;
    }
};

TEST_F(PaletteRefusals, BadFilesEndTheRunBeforeAnyOutput) {
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.name);
        const std::string name = folder_.file(std::string(bad.name) + ".pal");
        avi::writeFile(name, bad.bytes);
        const std::string output = folder_.file("out.flc");
        std::vector<std::string> errors;
        EXPECT_EQ(run({"-palette", name}, output, errors), 1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("reelpack: " + name + ": ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(bad.problem), std::string::npos) << errors[0];
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

// Options that ask for two palettes, or leave no entry for the pixels, or
// whose values are not well formed, are refused the same way.
TEST_F(PaletteRefusals, OptionsThatCannotWorkTogether) {
    const std::string pal = folder_.file("four.pal");
    avi::writeFile(pal, avi::paletteFileBytes(PaletteKind::Jasc, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
    const struct {
        std::vector<std::string> options;
        const char* problem;
    } cases[] = {
        {{"-palette", pal, "-best"}, "-palette and -best ask for two palettes"},
        {{"-palette", pal, "-global"}, "-palette and -global ask for two palettes"},
        {{"-best", "-reserve", "3"}, "-best makes a new palette every frame"},
        {{"-best", "-transparent", "3"}, "-best makes a new palette every frame"},
        {{"-key", "00FF00"}, "-key needs -transparent INDEX"},
        {{"-key", "00FF0"}, "-key 00FF0: not a colour"},
        {{"-key", "00FFGG", "-transparent", "1"}, "not a colour of six hexadecimal digits"},
        {{"-transparent", "256"}, "-transparent 256: not an entry"},
        {{"-reserve", "0-255"}, "reserves all 256 entries"},
        {{"-reserve", "0-127", "-reserve", "128-255"}, "reserves all 256 entries"},
        {{"-reserve", "0,300"}, "names an entry above 255"},
        {{"-reserve", "5-2"}, "ends before it begins"},
        {{"-reserve", "1,,2"}, "is not an entry"},
        {{"-palette", pal, "-reserve", "0-2", "-transparent", "3"}, "no palette entry for the pixels"},
        {{"-reserve", "0-254", "-transparent", "255"}, "no palette entry for the pixels"},
        {{"-palette", folder_.file("missing.pal")}, "missing.pal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const std::string output = folder_.file("out.flc");
        std::vector<std::string> errors;
        EXPECT_EQ(run(c.options, output, errors), 1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.problem), std::string::npos) << errors[0];
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // An option whose value is missing: the last word.
    EXPECT_EQ(avi::runCommand({REELPACK_BINARY, movie(), "-palette"}, log_), 1);
    EXPECT_EQ(avi::splitLines(readLog()).back(), "reelpack: -palette needs the name of a palette file");
    EXPECT_FALSE(std::filesystem::exists(movie() + ".flc"));
}

// "-reserve": entries and ranges, added together.
TEST(ReserveList, EntriesAndRanges) {
    reelpack::EntryMask reserved;
    EXPECT_EQ(reelpack::readEntryList("0,240-255", reserved), "");
    EXPECT_EQ(reserved.count(), 17u);
    EXPECT_TRUE(reserved[0] && reserved[240] && reserved[255] && !reserved[1] && !reserved[239]);
    EXPECT_EQ(reelpack::readEntryList("7,7,3-3", reserved), "");
    EXPECT_EQ(reserved.count(), 19u);
    for (const char* bad : {"", ",", "1-", "-1", "a", "1 2", "256", "0-256", "9-8", "1,2,"}) {
        reelpack::EntryMask untouched;
        EXPECT_NE(reelpack::readEntryList(bad, untouched), "") << bad;
        EXPECT_TRUE(untouched.none()) << bad;
    }
}

}  // namespace
