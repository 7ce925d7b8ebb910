// The progress line as a terminal shows it: the listing and the progress
// written into one stream, in the order a terminal would get them.  What
// the line says (the count, "-global"'s first pass, a count not known), and
// that it is cleared before every line of the listing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "avibuilder.h"
#include "base/console.h"
#include "io/filelayer.h"
#include "io/outputsafety.h"
#include "run/reelpack.h"
#include "testfiles.h"

namespace {

namespace avi = reelpack::testing;
using avi::Bytes;

struct ProgressCase {
    std::string name;
    bool countInHeader;
    bool global;
    bool debug;
    std::string shown;      // must stand in the terminal's text
    std::string notShown;   // must not ("" for none)
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

// Everything written to the stream, read back.
std::string contentsOf(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream)) > 0;) text.append(block, got);
    return text;
}

TEST_P(ProgressLine, SaysWhereTheRunIsAndNeverStandsInsideTheListing) {
    const ProgressCase& c = GetParam();
    Bytes frame(8 * 4 * 3);
    avi::MovieRecipe recipe;
    for (int i = 0; i < 3; ++i) {
        for (std::size_t at = 0; at < frame.size(); ++at) frame[at] = static_cast<std::uint8_t>(at * 7 + i * 40);
        recipe.frames.push_back(frame);
    }
    if (!c.countInHeader) recipe.totalFrames = 0;
    const Bytes movie = avi::buildAvi(recipe);

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> terminal(std::tmpfile(), &std::fclose);
    ASSERT_NE(terminal, nullptr);
    reelpack::Console console(terminal.get());
    reelpack::Options options;
    options.globalPalette = c.global;
    options.debugMode = c.debug;
    options.progress = terminal.get();
    options.progressDelay = std::chrono::milliseconds(0);  // shown from the first frame on
    reelpack::MemoryInput input(movie);
    reelpack::MemoryOutputTarget target;
    ASSERT_EQ(reelpack::runOnStreams(input, target, options, console), reelpack::kStatusConverted);

    const std::string text = contentsOf(terminal.get());
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    if (!c.notShown.empty()) {
        EXPECT_EQ(text.find(c.notShown), std::string::npos) << text;
    }
    // Every showing of the line ends in "clear to the end of the line", and
    // what follows it returns to the line's start: the next showing or the
    // clearing, never a line of the listing.
    std::size_t showings = 0;
    for (std::size_t at = text.find(" fps\033[K"); at != std::string::npos; at = text.find(" fps\033[K", at + 1)) {
        ++showings;
        const std::size_t next = at + 7;
        ASSERT_LT(next, text.size()) << "the line is left standing at the end";
        EXPECT_EQ(text[next], '\r') << text.substr(at, 40);
    }
    ASSERT_GE(showings, 1u);
    // The last showing is cleared, whether by a line or by the run's end.
    EXPECT_EQ(text.compare(text.rfind(" fps\033[K") + 7, 4, "\r\033[K"), 0) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressLine,
    ::testing::Values(ProgressCase{"CountKnown", true, false, false, "\rframe 1 of 4, 25%, ", ""},
                      ProgressCase{"CountNotKnown", false, false, false, "\rframe 1, ", " of "},
                      ProgressCase{"FirstPassOfGlobal", true, true, false, "\rfirst pass: frame 1 of 3, 33%, ", ""},
                      ProgressCase{"FirstPassOfGlobalThenTheFrames", true, true, false, "\rframe 1 of 4, 25%, ", ""},
                      ProgressCase{"DebugListing", true, false, true, "\rframe 1 of 4, ", ""}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

}  // namespace
