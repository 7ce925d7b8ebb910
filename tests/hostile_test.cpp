// Hostile input: real movies cut short, bit-flipped, with lying size fields
// and header fields at their extremes, each run through the whole input path.
//
// Every run, whatever it is fed, must end with status 0 or 1 and one last
// line; status 0 leaves a finished FLC file whose every frame and chunk size
// adds up and whose bodies decode to whole pictures; status 1 leaves nothing
// finished and no bytes.  A few cases also go through the real program beside
// an older output file, which a failing run must leave byte for byte.
//
// The movies are tests/fixtures/dib-small.avi (makeavi, 16 x 8, 4 frames) and
// msvc-audio.avi (ffmpeg, Microsoft Video 1, 32 x 16, 4 frames, 8 kHz PCM).
// Hangs show up as the test's time-out: every input is a few kilobytes and a
// run writes at most 65536 frames.
#include "run/reelpack.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "memoryrun.h"
#include "flccheck.h"
#include "flcread.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using reelpack::testing::readFile;
using reelpack::testing::TempFolder;
using reelpack::testing::writeFile;

constexpr std::uint32_t kMostFrames = 65536;  // 65535 movie frames and the ring frame
constexpr std::uint64_t kTestMaxPixels = std::uint64_t{1} << 20;

Bytes fixture(const std::string& name) {
    const Bytes bytes = readFile(fs::path(REELPACK_SOURCE_DIR) / "tests" / "fixtures" / name);
    if (bytes.empty()) throw std::runtime_error("missing fixture " + name);
    return bytes;
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    const auto newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// ---- where the size fields and headers of a movie lie ---------------------------

// The RIFF tree of a movie: every chunk's and list's size field, and the
// data offsets of the headers the walk keeps.
struct MovieMap {
    std::vector<std::size_t> sizeFields;  // offsets of every 32-bit size field
    std::size_t mainHeader = 0;           // avih data
    std::size_t streamHeader = 0;         // strh data of the first video stream
    std::size_t streamFormat = 0;         // its strf data
    std::size_t movieData = 0;            // first byte after the "movi" type
};

void mapChunks(const Bytes& file, std::size_t at, std::size_t end, MovieMap& map, bool& inVideoStream) {
    while (at + 8 <= end) {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = le32(file, at + 4);
        map.sizeFields.push_back(at + 4);
        const std::size_t dataEnd = std::min<std::size_t>(end, at + 8 + static_cast<std::size_t>(size));
        if ((id == "RIFF" || id == "LIST") && at + 12 <= end) {
            const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                   file.begin() + static_cast<std::ptrdiff_t>(at + 12));
            if (type == "movi") map.movieData = at + 12;
            mapChunks(file, at + 12, dataEnd, map, inVideoStream);
        } else if (id == "avih") {
            map.mainHeader = at + 8;
        } else if (id == "strh") {
            inVideoStream = map.streamHeader == 0 &&
                            std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                        file.begin() + static_cast<std::ptrdiff_t>(at + 12)) == "vids";
            if (inVideoStream) map.streamHeader = at + 8;
        } else if (id == "strf" && inVideoStream) {
            map.streamFormat = at + 8;
            inVideoStream = false;
        }
        at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
}

MovieMap mapMovie(const Bytes& file) {
    MovieMap map;
    bool inVideoStream = false;
    mapChunks(file, 0, file.size(), map, inVideoStream);
    return map;
}

// ---- one run and what every run must leave ---------------------------------------

struct OptionSet {
    const char* name;
    bool debug, best, delta;
};
const OptionSet kOptionSets[] = {
    {"plain", false, false, false}, {"debug", true, false, false}, {"best", false, true, false},
    {"delta", false, false, true},  {"all", true, true, true},
};

reelpack::Options optionsOf(const OptionSet& set) {
    reelpack::Options options;
    options.debugMode = set.debug;
    options.bestColour = set.best;
    options.deltaFrames = set.delta;
    options.maxPixels = kTestMaxPixels;
    return options;
}

using reelpack::testing::MemoryRun;
using reelpack::testing::runInMemory;
using RunResult = MemoryRun;

// The promises every run keeps.  Returns the problem, or "" when all hold.
std::string cleanEndProblem(const RunResult& run) {
    if (lastLine(run.console).empty()) return "the run ended without a line";
    if (run.status == reelpack::kStatusFailed) {
        if (run.finished) return "status 1 but the output was finished";
        if (!run.output.empty()) return "status 1 but output bytes were left";
        return {};
    }
    if (run.status != reelpack::kStatusConverted) return "status " + std::to_string(run.status);
    if (!run.finished) return "status 0 but the output was not finished";
    const reelpack::testing::FlcReport report = reelpack::testing::checkFlcFile(run.output);
    if (!report.ok()) return "status 0 but the FLC file is broken: " + report.problem;
    if (report.frameCount > kMostFrames) return "more than 65536 frames";
    return {};
}

// Runs every case and reports each broken one with its label (the first
// twenty, so that one fault does not drown the log).
void expectAllEndCleanly(const std::vector<std::pair<std::string, Bytes>>& cases,
                         const std::function<reelpack::Options(std::size_t)>& optionsFor) {
    int failures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const reelpack::Options options = optionsFor(i);
        const RunResult run = runInMemory(cases[i].second, options);
        const std::string problem = cleanEndProblem(run);
        if (!problem.empty() && ++failures <= 20) {
            ADD_FAILURE() << cases[i].first << " (debug " << options.debugMode << ", best " << options.bestColour
                          << ", delta " << options.deltaFrames << "): " << problem << "\nlast line: "
                          << lastLine(run.console);
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

reelpack::Options rotatingOptions(std::size_t i) {
    return optionsOf(kOptionSets[i % std::size(kOptionSets)]);
}

const char* const kMovies[] = {"dib-small.avi",     "msvc-audio.avi",  "cinepak-small.avi", "bgra-small.avi",
                               "rgb555-small.avi",  "pal8-changes.avi", "rle8-small.avi",   "rle4-small.avi",
                               "msvc8-small.avi",   "mjpeg-small.avi"};

class HostileMovie : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        movie_ = fixture(GetParam());
        map_ = mapMovie(movie_);
        ASSERT_NE(map_.mainHeader, 0u);
        ASSERT_NE(map_.streamHeader, 0u);
        ASSERT_NE(map_.streamFormat, 0u);
        ASSERT_NE(map_.movieData, 0u);
    }
    Bytes movie_;
    MovieMap map_;
};

TEST_P(HostileMovie, UntouchedMovieConvertsUnderEveryOptionSet) {
    for (const OptionSet& set : kOptionSets) {
        const RunResult run = runInMemory(movie_, optionsOf(set));
        EXPECT_EQ(run.status, 0) << set.name << "\n" << run.console;
        EXPECT_EQ(cleanEndProblem(run), "") << set.name;
        EXPECT_EQ(reelpack::testing::checkFlcFile(run.output).frameCount, 5u) << set.name;
    }
}

// Cut at every byte of the headers and the first frame chunks, then at a
// spread of offsets through the rest.
TEST_P(HostileMovie, EveryPrefixEndsCleanly) {
    std::vector<std::pair<std::string, Bytes>> cases;
    const std::size_t everyByteUpTo = std::min(movie_.size(), map_.movieData + 64);
    std::set<std::size_t> cuts;
    for (std::size_t cut = 0; cut < everyByteUpTo; ++cut) cuts.insert(cut);
    const std::size_t rest = movie_.size() - everyByteUpTo;
    for (std::size_t k = 0; k <= 97; ++k) cuts.insert(everyByteUpTo + rest * k / 97);
    for (const std::size_t cut : cuts) {
        cases.emplace_back("prefix of " + std::to_string(cut) + " bytes",
                           Bytes(movie_.begin(), movie_.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    expectAllEndCleanly(cases, rotatingOptions);
}

// Seeded, so a failure names a case that comes back on every run.
TEST_P(HostileMovie, RandomBitFlipsAndByteChangesEndCleanly) {
    std::mt19937 random(0x5EED + static_cast<unsigned>(movie_.size()));
    std::vector<std::pair<std::string, Bytes>> cases;
    for (int n = 0; n < 1500; ++n) {
        Bytes mutated = movie_;
        std::string label = "mutation " + std::to_string(n) + ":";
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Half the changes land in the headers, where one byte matters most.
            const std::size_t span = random() % 2 ? map_.movieData + 8 : mutated.size();
            const std::size_t at = random() % span;
            const std::uint32_t kind = random() % 4;
            if (kind == 0) mutated[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            else if (kind == 1) mutated[at] = static_cast<std::uint8_t>(random());
            else if (kind == 2) mutated[at] = 0x00;
            else mutated[at] = 0xFF;
            label += " @" + std::to_string(at) + "=" + std::to_string(mutated[at]);
        }
        cases.emplace_back(label, std::move(mutated));
    }
    expectAllEndCleanly(cases, rotatingOptions);
}

// Every chunk and list size field (RIFF, LIST, headers, JUNK, frames,
// audio, index) set to 0, to odd values, and to the top of the 32-bit range.
TEST_P(HostileMovie, LyingSizeFieldsEndCleanly) {
    const std::uint32_t values[] = {0, 1, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const std::size_t field : map_.sizeFields) {
        const std::uint32_t original = le32(movie_, field);
        for (const std::uint32_t value : {values[0], values[1], values[2], original + 1, original - 1, values[3],
                                          values[4], values[5], values[6]}) {
            Bytes patched = movie_;
            put32(patched, field, value);
            cases.emplace_back("size field @" + std::to_string(field) + " = " + std::to_string(value),
                               std::move(patched));
        }
    }
    ASSERT_GE(map_.sizeFields.size(), 10u);
    // Each lie under every option set.
    std::vector<std::pair<std::string, Bytes>> everyOption;
    for (const auto& c : cases)
        for (std::size_t k = 0; k < std::size(kOptionSets); ++k) everyOption.push_back(c);
    expectAllEndCleanly(everyOption, rotatingOptions);
}

// The fields the conversion reads, at their extremes: frame count, picture
// size, bit depth, rate and scale, and the buffer-size hints nothing should trust.
TEST_P(HostileMovie, HeaderFieldsAtTheirExtremesEndCleanly) {
    struct Field {
        const char* name;
        std::size_t offset;
        int width;  // 4 or 2 bytes
    };
    const Field fields[] = {
        {"dwTotalFrames", map_.mainHeader + 16, 4},      {"dwSuggestedBufferSize", map_.mainHeader + 28, 4},
        {"avih dwWidth", map_.mainHeader + 32, 4},       {"avih dwHeight", map_.mainHeader + 36, 4},
        {"dwScale", map_.streamHeader + 20, 4},          {"dwRate", map_.streamHeader + 24, 4},
        {"dwLength", map_.streamHeader + 32, 4},         {"strh dwSuggestedBufferSize", map_.streamHeader + 36, 4},
        {"biWidth", map_.streamFormat + 4, 4},           {"biHeight", map_.streamFormat + 8, 4},
        {"biBitCount", map_.streamFormat + 14, 2},       {"biSizeImage", map_.streamFormat + 20, 4},
    };
    const std::uint32_t values[] = {0,      1,      2,          3,          4,          8,         -4u,
                                    -1u,    1000,   32767,      32768,      65535,      65536,     65537,
                                    8192,   0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFF0000, 0x00010001};
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const Field& field : fields) {
        for (const std::uint32_t value : values) {
            Bytes patched = movie_;
            if (field.width == 4) put32(patched, field.offset, value);
            else put16(patched, field.offset, static_cast<std::uint16_t>(value));
            cases.emplace_back(std::string(field.name) + " = " + std::to_string(value), std::move(patched));
        }
    }
    // Both picture sides at once: the largest pictures the cap lets through
    // and those just past it.
    for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1024, 1024}, {1028, 1024}, {65532, 16}, {4, 65535}, {65532, 65535}, {8192, 8192}, {4, 0x80000000}}) {
        Bytes patched = movie_;
        put32(patched, map_.streamFormat + 4, width);
        put32(patched, map_.streamFormat + 8, height);
        cases.emplace_back("picture " + std::to_string(width) + " x " + std::to_string(height), std::move(patched));
    }
    expectAllEndCleanly(cases, rotatingOptions);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileMovie, ::testing::ValuesIn(kMovies),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The checker itself: a converted file passes, and each way of breaking it
// that a faulty writer could produce is caught.
TEST(FlcChecker, RejectsFilesThatDoNotAddUp) {
    for (const bool delta : {false, true}) {
        reelpack::Options options;
        options.deltaFrames = delta;
        const RunResult run = runInMemory(fixture("msvc-audio.avi"), options);
        ASSERT_EQ(run.status, 0);
        const Bytes good = run.output;
        ASSERT_EQ(reelpack::testing::checkFlcFile(good).problem, "");
        const reelpack::testing::FlcLayout layout = reelpack::testing::readFlc(good);
        ASSERT_GE(layout.frames.size(), 2u);
        ASSERT_EQ(layout.frames[1].chunks.size(), 1u);
        const std::size_t frame1 = layout.frames[1].offset;
        const std::size_t chunk1 = layout.frames[1].chunks[0].offset;
        ASSERT_NE(layout.frames[1].chunks[0].type, reelpack::testing::kCopy) << "frame 1 is coded, not copied";
        const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> breakages = {
            {"last byte cut", [](Bytes& f) { f.pop_back(); }},
            {"a byte too many", [](Bytes& f) { f.push_back(0); }},
            {"frame count one more", [](Bytes& f) { put16(f, 6, static_cast<std::uint16_t>(f[6] + 1)); }},
            {"frame 1 one byte longer", [&](Bytes& f) { put32(f, frame1, le32(f, frame1) + 1); }},
            {"chunk of frame 1 one byte shorter", [&](Bytes& f) { put32(f, chunk1, le32(f, chunk1) - 1); }},
            {"frame 1 without its chunk", [&](Bytes& f) { put16(f, frame1 + 6, 0); }},
            {"first body byte of frame 1 set to 127",
             [&](Bytes& f) { f[chunk1 + 6 + (layout.frames[1].chunks[0].type == reelpack::testing::kDeltaFlc ? 2 : 1)] = 0x7F; }},
            {"magic", [](Bytes& f) { f[4] ^= 1; }},
        };
        for (const auto& [name, breakIt] : breakages) {
            Bytes broken = good;
            breakIt(broken);
            EXPECT_NE(reelpack::testing::checkFlcFile(broken).problem, "") << name << ", delta " << delta;
        }
    }
}

// ---- inputs the fuzzer found ------------------------------------------------------

// Every tests/fixtures/regress-*.bin, as the fuzzer ran it: the first byte
// picks the options (bit 0 -debug, bit 1 -best, bit 2 -delta) and where the
// output fills up (bits 3-4), the rest is the movie.
TEST(FuzzRegressions, EveryFoundInputEndsCleanly) {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(fs::path(REELPACK_SOURCE_DIR) / "tests" / "fixtures")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("regress-", 0) == 0 && entry.path().extension() == ".bin") inputs.push_back(entry.path());
    }
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& path : inputs) {
        const Bytes bytes = readFile(path);
        ASSERT_FALSE(bytes.empty()) << path;
        reelpack::Options options;
        options.debugMode = (bytes[0] & 1) != 0;
        options.bestColour = (bytes[0] & 2) != 0;
        options.deltaFrames = (bytes[0] & 4) != 0;
        options.maxPixels = kTestMaxPixels;
        const std::uint64_t outputLimits[] = {std::uint64_t{64} << 20, 128, 1000, 10000};
        const RunResult run =
            runInMemory(Bytes(bytes.begin() + 1, bytes.end()), options, outputLimits[(bytes[0] >> 3) & 3]);
        EXPECT_EQ(cleanEndProblem(run), "") << path.filename();
    }
}

// ---- frame counts the movie list does not hold ------------------------------------

// The fixture with its header claiming the most frames FLC holds: the 65531
// frames past the end of the movie list repeat the last frame, byte for byte,
// and the file still adds up (in -delta mode its header gives the length).
TEST(MissingFrames, RepeatedFramesAreTheFrameBeforeAndTheFileAddsUp) {
    Bytes movie = fixture("msvc-audio.avi");
    const MovieMap map = mapMovie(movie);
    put32(movie, map.mainHeader + 16, 65535);
    for (const bool delta : {false, true}) {
        reelpack::Options options;
        options.deltaFrames = delta;
        const RunResult run = runInMemory(movie, options);
        ASSERT_EQ(run.status, 0) << run.console;
        ASSERT_EQ(cleanEndProblem(run), "");
        EXPECT_EQ(reelpack::testing::checkFlcFile(run.output).frameCount, 65536u);
        EXPECT_NE(run.console.find("holds only 4 of 65535 frames"), std::string::npos) << run.console;
        // Walk to frame 5 (the first repeat) and compare every frame up to the ring frame with it.
        const reelpack::testing::FlcLayout layout = reelpack::testing::readFlc(run.output);
        ASSERT_EQ(layout.frames.size(), 65536u);
        const auto bytesOf = [&](const reelpack::testing::FramePlace& frame) {
            return std::span<const std::uint8_t>(run.output).subspan(frame.offset, frame.size);
        };
        const std::span<const std::uint8_t> repeat = bytesOf(layout.frames[5]);
        int differing = 0;
        for (std::size_t frame = 5; frame < 65535; ++frame) {
            const std::span<const std::uint8_t> shown = bytesOf(layout.frames[frame]);
            if (!std::equal(repeat.begin(), repeat.end(), shown.begin(), shown.end())) ++differing;
        }
        EXPECT_EQ(differing, 0) << "delta " << delta;
    }
}

// An output that only counts the bytes it is given: lets a run write
// gigabytes without holding them.
class CountingOutput final : public reelpack::OutputStream {
public:
    std::size_t write(const std::uint8_t*, std::size_t count) override {
        position_ += count;
        end_ = std::max(end_, position_);
        return count;
    }
    std::uint64_t position() const override { return position_; }
    void seekTo(std::uint64_t offset) override { position_ = offset; }
    std::uint64_t end() const { return end_; }

private:
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
};

class CountingTarget final : public reelpack::OutputTarget {
public:
    reelpack::OutputStream& create() override {
        output_.emplace();
        return *output_;
    }
    void finish() override { finished_ = true; }
    void discard() noexcept override { discarded_ = true; }
    const std::string& name() const override { return name_; }
    bool finished() const { return finished_; }
    bool discarded() const { return discarded_; }
    std::uint64_t written() const { return output_ ? output_->end() : 0; }

private:
    std::optional<CountingOutput> output_;
    std::string name_ = "movie.avi.flc";
    bool finished_ = false;
    bool discarded_ = false;
};

// One Video 1 frame of 512 x 512 in solid blocks of alternating colours, and
// a header claiming 65535 frames: every frame's BYTE_RUN body is 131584
// bytes, so the file would reach 8.6 GB.  FLC sizes are 32-bit: the run
// stops before 4 GiB with status 1 and drops the output.
TEST(MissingFrames, FileThatWouldPass4GiBEndsWithStatus1) {
    namespace avi = reelpack::testing;
    avi::MovieRecipe recipe;
    recipe.width = 512;
    recipe.height = 512;
    recipe.handler = "MSVC";
    recipe.compression = "MSVC";
    recipe.bitCount = 16;
    recipe.frameId = "00dc";
    recipe.totalFrames = 65535;
    Bytes frame;
    for (int block = 0; block < 128 * 128; ++block) {
        const bool white = block % 2 != 0;
        frame.push_back(white ? 0xFF : 0x00);
        frame.push_back(white ? 0xFF : 0x80);
    }
    recipe.frames = {frame};
    const Bytes movie = avi::buildAvi(recipe);

    reelpack::MemoryInput input(movie);
    CountingTarget target;
    reelpack::Console console(nullptr, true);
    const int status = reelpack::runOnStreams(input, target, reelpack::Options{}, console);
    EXPECT_EQ(status, reelpack::kStatusFailed);
    EXPECT_FALSE(target.finished());
    EXPECT_TRUE(target.discarded());
    EXPECT_LE(target.written(), 0xFFFFFFFFull);
    EXPECT_GT(target.written(), 0xF0000000ull) << "the frames up to the limit were written";
    EXPECT_NE(lastLine(console.kept()).find("4 GiB"), std::string::npos) << lastLine(console.kept());
}

// ---- the real program beside an older output file ---------------------------------

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun runProgram(const fs::path& input, const fs::path& log) {
    const std::string command = std::string("'") + REELPACK_BINARY + "' '" + input.string() + "' > '" +
                                log.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const Bytes text = readFile(log);
    run.output.assign(text.begin(), text.end());
    return run;
}

struct ProgramCase {
    const char* name;
    std::function<Bytes()> make;
    int status;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

Bytes patchedFixture(const char* name, const std::function<void(Bytes&, const MovieMap&)>& patch) {
    Bytes movie = fixture(name);
    const MovieMap map = mapMovie(movie);
    patch(movie, map);
    return movie;
}

const ProgramCase kProgramCases[] = {
    {"GoodMovieReplacesTheOlderFile", [] { return fixture("msvc-audio.avi"); }, 0},
    {"CutInsideTheHeaders",
     [] {
         Bytes movie = fixture("dib-small.avi");
         movie.resize(mapMovie(movie).streamFormat + 10);
         return movie;
     },
     1},
    {"MovieListSizeOfFFFFFFFF",
     [] { return patchedFixture("msvc-audio.avi", [](Bytes& m, const MovieMap& map) { put32(m, map.movieData - 8, 0xFFFFFFFF); }); },
     0},
    {"FrameChunkOfFFFFFFF0Bytes",
     [] {
         return patchedFixture("msvc-audio.avi", [](Bytes& m, const MovieMap& map) {
             // The first chunk in the movie list of the video stream.
             std::size_t at = map.movieData;
             while (std::string(m.begin() + static_cast<std::ptrdiff_t>(at), m.begin() + static_cast<std::ptrdiff_t>(at + 4)) != "00dc")
                 at += 8 + le32(m, at + 4) + (le32(m, at + 4) & 1u);
             put32(m, at + 4, 0xFFFFFFF0);
         });
     },
     0},
    {"NoFramesClaimed",  // counted as read
     [] { return patchedFixture("dib-small.avi", [](Bytes& m, const MovieMap& map) { put32(m, map.mainHeader + 16, 0); }); },
     0},
    {"DibClaims8192By8192",
     [] {
         return patchedFixture("dib-small.avi", [](Bytes& m, const MovieMap& map) {
             put32(m, map.streamFormat + 4, 8192);
             put32(m, map.streamFormat + 8, 8192);
         });
     },
     1},
    {"LastFrameCutShort",
     [] {
         Bytes movie = fixture("dib-small.avi");
         movie.resize(movie.size() - 200);
         return movie;
     },
     0},
};

class ProgramBesideOlderOutput : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramBesideOlderOutput, StatusLastLineAndNothingLeftBehind) {
    const ProgramCase& c = GetParam();
    TempFolder folder("reelpack-hostile");
    const fs::path input = folder.path() / "movie.avi";
    const fs::path output = folder.path() / "movie.avi.flc";
    writeFile(input, c.make());
    const Bytes older = {'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e', 0, 0xFF};
    writeFile(output, older);
    const fs::path log = fs::temp_directory_path() / (folder.path().filename().string() + ".log");

    const ProgramRun run = runProgram(input, log);
    fs::remove(log);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_FALSE(lastLine(run.output).empty()) << run.output;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"movie.avi", "movie.avi.flc"}));
    const Bytes after = readFile(output);
    if (run.status == 0) {
        EXPECT_EQ(reelpack::testing::checkFlcFile(after).problem, "");
    } else {
        EXPECT_EQ(after, older) << "a failing run keeps the older output byte for byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramBesideOlderOutput, ::testing::ValuesIn(kProgramCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
