// The DELTA_FLC encoder: exact bodies for small changes, and every body
// applied to the picture before by the tests' own reader
// (tests/support/flcread) gives the new picture back.
#include "flc/flidelta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flcread.h"

namespace reelpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Helpers ----

// Room for any body the encoder can make: every pixel copied, plus heads and
// opcodes for every line.
std::size_t roomyLength(std::int32_t width, std::int32_t height) {
    return 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) +
           16 * static_cast<std::size_t>(height) + 64;
}

Bytes encode(const Bytes& previous, const Bytes& current, std::int32_t width, std::int32_t height) {
    Bytes output(roomyLength(width, height));
    const std::int32_t length = encodeDeltaFlc(previous.data(), current.data(), width, height,
                                               output.data(), output.size());
    EXPECT_GE(length, 2);
    output.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return output;
}

// Encodes, applies the body to the previous picture and expects the current
// one back, the whole body read and every packet on a word boundary.
Bytes expectRoundTrip(const Bytes& previous, const Bytes& current, std::int32_t width,
                      std::int32_t height) {
    const Bytes body = encode(previous, current, width, height);
    Bytes picture = previous;
    bool wordAligned = true;
    EXPECT_EQ(testing::walkDeltaFlc(body, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                    picture.data(), &wordAligned),
              "")
        << "the body applies cleanly and is read to its last byte";
    EXPECT_TRUE(wordAligned);
    EXPECT_TRUE(picture == current) << "decoded picture differs";
    return body;
}

// Encodes into exactly `capacity` bytes followed by guard bytes; expects a
// refusal and untouched guards.
void expectGivesUpWithin(const Bytes& previous, const Bytes& current, std::int32_t width,
                         std::int32_t height, std::size_t capacity) {
    constexpr std::size_t kGuard = 32;
    Bytes output(capacity + kGuard, 0xA5);
    const std::int32_t length =
        encodeDeltaFlc(previous.data(), current.data(), width, height, output.data(), capacity);
    EXPECT_EQ(length, -1) << "capacity " << capacity;
    for (std::size_t i = capacity; i < output.size(); ++i) {
        ASSERT_EQ(output[i], 0xA5) << "wrote past capacity " << capacity << " at " << i;
    }
}

struct PicturePair {
    std::int32_t width;
    std::int32_t height;
    Bytes previous;
    Bytes current;
    PicturePair(std::int32_t w, std::int32_t h)
        : width(w),
          height(h),
          previous(static_cast<std::size_t>(w) * h),
          current(static_cast<std::size_t>(w) * h) {}
    std::uint8_t& at(std::int32_t x, std::int32_t y) {
        return current[static_cast<std::size_t>(y) * width + x];
    }
};

struct PairCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::function<void(PicturePair&)> change;
};

PicturePair makePair(const PairCase& pairCase) {
    PicturePair pair(pairCase.width, pairCase.height);
    pairCase.change(pair);
    return pair;
}

void fillLine(PicturePair& pair, std::int32_t y, std::uint8_t value) {
    for (std::int32_t x = 0; x < pair.width; ++x) pair.at(x, y) = value;
}

// A line whose neighbouring words always differ, so no repeat packet fits.
void fillDistinctWords(PicturePair& pair, std::int32_t y) {
    for (std::int32_t x = 0; x < pair.width; ++x) pair.at(x, y) = static_cast<std::uint8_t>(x + 1);
}

// ---- Exact bodies of small changes ----

TEST(DeltaFlcBody, SmallChangesGiveTheExpectedBytes) {
    struct ExactCase {
        PairCase pair;
        Bytes expected;
    };
    const std::vector<ExactCase> cases = {
        // One line (line 0) with no packets, not the line count 0 alone: a
        // body of 2 bytes makes a chunk too short for some players.
        {{"no change", 8, 4, [](PicturePair&) {}}, {0x01, 0x00, 0x00, 0x00}},
        // Skip 2 lines, one packet: skip 4 columns, copy the word (col 4, col 5).
        {{"one pixel", 8, 4, [](PicturePair& p) { p.at(5, 2) = 0x77; }},
         {0x01, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x04, 0x01, 0x00, 0x77}},
        // The last column of an odd width lies outside every word.
        {{"last pixel of an odd line", 5, 3, [](PicturePair& p) { p.at(4, 1) = 0x42; }},
         {0x01, 0x00, 0xFF, 0xFF, 0x42, 0x80, 0x00, 0x00}},
        // 39999 lines skipped: 16384 + 16384 + 7231 (0xE3C1 = -7231).
        {{"skip beyond one opcode", 4, 40000, [](PicturePair& p) { p.at(0, 39999) = 9; }},
         {0x01, 0x00, 0x00, 0xC0, 0x00, 0xC0, 0xC1, 0xE3, 0x01, 0x00, 0x00, 0x01, 0x09, 0x00}},
        // 150 equal words: repeats of 128 (count 0x80) and 22 (count 0xEA).
        {{"300 pixels of one value", 300, 1, [](PicturePair& p) { fillLine(p, 0, 0x33); }},
         {0x01, 0x00, 0x02, 0x00, 0x00, 0x80, 0x33, 0x33, 0x00, 0xEA, 0x33, 0x33}},
    };
    for (const ExactCase& exact : cases) {
        SCOPED_TRACE(exact.pair.name);
        const PicturePair pair = makePair(exact.pair);
        EXPECT_EQ(expectRoundTrip(pair.previous, pair.current, pair.width, pair.height),
                  exact.expected);
    }
}

// ---- Hand-made pairs: every body must rebuild the new picture ----

TEST(DeltaFlcBody, HandMadePairsDecodeToTheNewPicture) {
    const std::vector<PairCase> cases = {
        {"1x1 change", 1, 1, [](PicturePair& p) { p.at(0, 0) = 1; }},
        {"column of width 1", 1, 9,
         [](PicturePair& p) {
             p.at(0, 3) = 1;
             p.at(0, 8) = 2;
         }},
        {"single line of width 3", 3, 1,
         [](PicturePair& p) {
             p.at(0, 0) = 5;
             p.at(2, 0) = 6;
         }},
        {"change in the last line only", 6, 5,
         [](PicturePair& p) {
             p.at(0, 4) = 1;
             p.at(5, 4) = 2;
         }},
        {"tall picture, first and last line", 4, 40000,
         [](PicturePair& p) {
             p.at(1, 0) = 3;
             p.at(3, 39999) = 4;
         }},
        {"skip of exactly one opcode", 2, 16386,
         [](PicturePair& p) {
             p.at(0, 0) = 1;
             p.at(1, 16385) = 1;
         }},
        {"skip of one line more than an opcode holds", 2, 16387,
         [](PicturePair& p) {
             p.at(0, 0) = 1;
             p.at(1, 16386) = 1;
         }},
        {"odd width, every pixel changed", 7, 3,
         [](PicturePair& p) {
             for (std::int32_t y = 0; y < 3; ++y) fillLine(p, y, static_cast<std::uint8_t>(y + 1));
         }},
        {"odd width, last pixel and its neighbour", 9, 2,
         [](PicturePair& p) {
             p.at(7, 1) = 8;
             p.at(8, 1) = 9;
         }},
        {"repeat longer than 128 words", 600, 2, [](PicturePair& p) { fillLine(p, 1, 0x33); }},
        {"copy longer than 127 words", 601, 2, [](PicturePair& p) { fillDistinctWords(p, 0); }},
        {"unchanged stretch over 255 pixels", 1201, 3,
         [](PicturePair& p) {
             p.at(0, 1) = 1;
             p.at(1100, 1) = 2;
             p.at(1200, 1) = 3;
         }},
        {"unchanged stretch of exactly 254 pixels", 400, 1,
         [](PicturePair& p) {
             p.at(1, 0) = 1;
             p.at(256, 0) = 2;
         }},
        {"one pixel of a word changes, its partner stays", 6, 1,
         [](PicturePair& p) {
             p.previous = {1, 2, 3, 4, 5, 6};
             p.current = {1, 2, 9, 4, 5, 6};
         }},
        {"runs of every length up to 260 pixels", 2000, 1,
         [](PicturePair& p) {
             std::int32_t x = 0;
             std::uint8_t value = 1;
             for (std::int32_t run = 1; x < p.width; ++run, ++value) {
                 for (std::int32_t i = 0; i < run % 261 && x < p.width; ++i) p.at(x++, 0) = value;
             }
         }},
    };
    for (const PairCase& pairCase : cases) {
        SCOPED_TRACE(pairCase.name);
        const PicturePair pair = makePair(pairCase);
        expectRoundTrip(pair.previous, pair.current, pair.width, pair.height);
    }
}

// ---- Compactness on lines whose best coding can be counted by hand ----

TEST(DeltaFlcBody, StructuredLinesGetCompactPackets) {
    struct SizeCase {
        PairCase pair;
        std::size_t bodySize;
    };
    const std::vector<SizeCase> cases = {
        // Line count 2, packet count 2, 150 words as repeats of 128 + 22 (4 each).
        {{"300 pixels change to one value", 300, 1, [](PicturePair& p) { fillLine(p, 0, 7); }},
         2 + 2 + 4 + 4},
        // Word 1 already holds the new value: one repeat covers all three words.
        {{"unchanged word inside a run", 6, 1,
          [](PicturePair& p) {
              p.previous = {0, 0, 5, 5, 0, 0};
              p.current = {5, 5, 5, 5, 5, 5};
          }},
         2 + 2 + 4},
        // Packet at word 0, four skip-only packets (4 x 127 words), then the
        // packet at word 550 after a skip of 41 words.
        {{"549 unchanged words inside a line", 1200, 1,
          [](PicturePair& p) {
              p.at(0, 0) = 1;
              p.at(1100, 0) = 2;
          }},
         2 + 2 + 4 + 4 * 2 + 4},
        // 300 distinct words: copies of 127 + 127 + 46.
        {{"600 pixels without a run", 600, 1, [](PicturePair& p) { fillDistinctWords(p, 0); }},
         2 + 2 + 3 * 2 + 600},
        // Four pairs of equal words, each 4 words apart: four repeats.
        {{"short runs between unchanged stretches", 48, 1,
          [](PicturePair& p) {
              for (std::int32_t group = 0; group < 4; ++group) {
                  for (std::int32_t x = 0; x < 4; ++x) {
                      p.at(12 * group + x, 0) = static_cast<std::uint8_t>(group + 1);
                  }
              }
          }},
         2 + 2 + 4 * 4},
        // Distinct words with an 8-word run in the middle: copy 10, repeat 8,
        // copy 10 costs 22 + 4 + 22; one copy of all 28 words would cost 58.
        {{"run inside a copy", 56, 1,
          [](PicturePair& p) {
              fillDistinctWords(p, 0);
              for (std::int32_t x = 20; x < 36; ++x) p.at(x, 0) = 0xEE;
          }},
         2 + 2 + 22 + 4 + 22},
        // Words 300 and 301 turn into the value of the 300 unchanged words
        // before them: the repeat reaches back over 126 of those (128 words
        // in all), so the skip to it is 174 words, one skip-only packet
        // instead of two.
        {{"repeat reaching back shortens a long skip", 604, 1,
          [](PicturePair& p) {
              for (std::size_t x = 600; x < 604; ++x) p.previous[x] = 9;
          }},
         2 + 2 + 2 + 4},
        // Words 0 and 1 turn into the value of the 198 unchanged words after
        // them: the repeat runs on to 128 words, so the skip to word 400 is
        // 272 words (two skip-only packets, not three), then one copied word.
        {{"repeat running on shortens a long skip", 1200, 1,
          [](PicturePair& p) {
              for (std::int32_t x = 0; x < 400; ++x) p.at(x, 0) = 5;
              for (std::size_t x = 4; x < 400; ++x) p.previous[x] = 5;
              p.at(800, 0) = 7;
              p.at(801, 0) = 7;
          }},
         2 + 2 + 4 + 2 * 2 + 4},
    };
    for (const SizeCase& sized : cases) {
        SCOPED_TRACE(sized.pair.name);
        const PicturePair pair = makePair(sized.pair);
        EXPECT_EQ(expectRoundTrip(pair.previous, pair.current, pair.width, pair.height).size(),
                  sized.bodySize);
    }
}

// The fewest packet bytes for the words of one line from `from` on, tried
// every way: each packet skips unchanged words, then copies or repeats any
// number of words.  Short lines only, so no count or skip limit is reached.
std::size_t fewestPacketBytes(const Bytes& previous, const Bytes& current, std::size_t from) {
    const std::size_t words = current.size() / 2;
    const auto changed = [&](std::size_t w) {
        return previous[2 * w] != current[2 * w] || previous[2 * w + 1] != current[2 * w + 1];
    };
    const auto equal = [&](std::size_t a, std::size_t b) {
        return current[2 * a] == current[2 * b] && current[2 * a + 1] == current[2 * b + 1];
    };
    std::size_t nextChanged = from;
    while (nextChanged < words && !changed(nextChanged)) ++nextChanged;
    if (nextChanged == words) return 0;
    std::size_t best = SIZE_MAX;
    for (std::size_t start = from; start <= nextChanged; ++start) {
        bool allEqual = true;
        for (std::size_t end = start + 1; end <= words; ++end) {
            best =
                std::min(best, 2 + 2 * (end - start) + fewestPacketBytes(previous, current, end));
            allEqual = allEqual && equal(start, end - 1);
            if (allEqual && end - start >= 2) {
                best = std::min(best, 2 + 2 + fewestPacketBytes(previous, current, end));
            }
        }
    }
    return best;
}

TEST(DeltaFlcBody, ShortLinesGetTheFewestBytes) {
    std::mt19937 random(31);
    for (int round = 0; round < 300; ++round) {
        const std::int32_t width = 2 * (1 + static_cast<std::int32_t>(random() % 8));
        PicturePair pair(width, 1);
        for (std::uint8_t& pixel : pair.previous) pixel = static_cast<std::uint8_t>(random() % 2);
        for (std::uint8_t& pixel : pair.current) pixel = static_cast<std::uint8_t>(random() % 2);
        if (pair.previous == pair.current) continue;
        SCOPED_TRACE(::testing::PrintToString(pair.previous) + " -> " +
                     ::testing::PrintToString(pair.current));
        const Bytes body = expectRoundTrip(pair.previous, pair.current, width, 1);
        // Line count and packet count, then the packets.
        EXPECT_EQ(body.size(), 2 + 2 + fewestPacketBytes(pair.previous, pair.current, 0));
    }
}

TEST(DeltaFlcBody, PictureWithoutPixelsHasNoChange) {
    const Bytes none;
    for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 2}}) {
        Bytes output(4, 0xA5);
        EXPECT_EQ(encodeDeltaFlc(none.data(), none.data(), width, height, output.data(), 4), 2);
        EXPECT_EQ(output, (Bytes{0x00, 0x00, 0xA5, 0xA5}));
        expectGivesUpWithin(none, none, width, height, 1);
    }
}

// ---- Random pairs ----

// Pictures with runs, like the flat areas of a reduced video frame.
void fillWithRuns(Bytes& picture, std::mt19937& random, std::size_t from, std::size_t to) {
    std::size_t at = from;
    while (at < to) {
        const std::size_t run = 1 + random() % 40;
        const std::uint8_t value =
            static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 3);
        for (std::size_t i = 0; i < run && at < to; ++i) picture[at++] = value;
    }
}

PicturePair randomPair(std::mt19937& random, bool largeChange) {
    const std::int32_t width =
        1 + static_cast<std::int32_t>(random() % (random() % 8 == 0 ? 700 : 70));
    const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 30);
    PicturePair pair(width, height);
    const std::size_t pixels = pair.previous.size();
    fillWithRuns(pair.previous, random, 0, pixels);
    pair.current = pair.previous;
    if (largeChange) {
        const int parts = 1 + static_cast<int>(random() % 6);
        for (int part = 0; part < parts; ++part) {
            const std::size_t from = random() % pixels;
            const std::size_t to = from + random() % (pixels - from + 1);
            if (random() % 3 == 0) {
                for (std::size_t i = from; i < to; ++i)
                    pair.current[i] = static_cast<std::uint8_t>(random());
            } else {
                fillWithRuns(pair.current, random, from, to);
            }
        }
    } else {
        const int changes = static_cast<int>(random() % 5);
        for (int change = 0; change < changes; ++change) {
            const std::size_t at = random() % pixels;
            const std::size_t length = std::min<std::size_t>(1 + random() % 6, pixels - at);
            for (std::size_t i = 0; i < length; ++i)
                pair.current[at + i] = static_cast<std::uint8_t>(random());
        }
    }
    return pair;
}

TEST(DeltaFlcBody, RandomPairsDecodeToTheNewPicture) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        for (const bool largeChange : {false, true}) {
            const PicturePair pair = randomPair(random, largeChange);
            SCOPED_TRACE(std::to_string(round) + (largeChange ? " large " : " small ") +
                         std::to_string(pair.width) + "x" + std::to_string(pair.height));
            expectRoundTrip(pair.previous, pair.current, pair.width, pair.height);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// One encoder kept over pictures of changing widths, as over a movie, gives
// the bodies a fresh one gives.
TEST(DeltaFlcBody, ReusedEncoderGivesTheBodiesOfAFreshOne) {
    std::mt19937 random(20261215);
    reelpack::DeltaFlcEncoder encoder;
    for (int round = 0; round < 200; ++round) {
        const PicturePair pair = randomPair(random, round % 2 == 1);
        SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(pair.width) + "x" + std::to_string(pair.height));
        Bytes reused(roomyLength(pair.width, pair.height));
        const std::int32_t length = encoder.encode(pair.previous.data(), pair.current.data(), pair.width,
                                                   pair.height, reused.data(), reused.size());
        ASSERT_GE(length, 0);
        reused.resize(static_cast<std::size_t>(length));
        ASSERT_EQ(reused, encode(pair.previous, pair.current, pair.width, pair.height));
    }
}

// ---- Keeping the picture, and sharing the lines with a second thread ----

// How encodeAndKeep's lines are shared: not at all; with a thread of its
// own, which takes what it finds (as the movie's encoder does); or on one
// thread in the orders that fix where the shares meet: the side's share
// taken whole first (its runs, bottom up, then make the whole body), the
// caller's whole first (the side finds no line left), or the caller's
// first run and then the side's share (they meet after that run).
enum class Sharing { none, withThread, sideFirst, ownFirst, afterOwnFirstRun };

// What encodeAndKeep gives for a pair with `room` bytes of output, the
// picture it leaves in previous, and how many times each line was reported
// coded.
struct KeptBody {
    std::int32_t length = 0;
    Bytes body;
    Bytes kept;
    std::vector<int> linesDone;
};

KeptBody encodeKeeping(DeltaFlcEncoder& encoder, const PicturePair& pair, std::size_t room, Sharing sharing) {
    KeptBody result;
    result.kept = pair.previous;
    result.linesDone.assign(static_cast<std::size_t>(std::max(pair.height, 0)), 0);
    Bytes output(room + 1);  // never empty, so that data() is a pointer
    if (sharing == Sharing::none) {
        result.length = encoder.encodeAndKeep(result.kept.data(), pair.current.data(), pair.width, pair.height,
                                              output.data(), room);
    } else {
        // Each share counts into a list of its own, as the two may run at once.
        std::vector<int> sideLines = result.linesDone;
        const auto count = [](std::vector<int>& lines) {
            return [&lines](std::int32_t from, std::int32_t to) {
                for (std::int32_t y = from; y < to; ++y) ++lines.at(static_cast<std::size_t>(y));
            };
        };
        const DeltaFlcEncoder::LinesDone sideDone = count(sideLines);
        const DeltaFlcEncoder::LinesDone countOwn = count(result.linesDone);
        const auto side = [&] { encoder.codeSideShare(result.kept.data(), pair.current.data(), pair.width, sideDone); };
        bool sideDoneYet = false;
        const DeltaFlcEncoder::LinesDone ownDone = [&](std::int32_t from, std::int32_t to) {
            countOwn(from, to);
            if (sharing == Sharing::afterOwnFirstRun && !sideDoneYet) {
                sideDoneYet = true;
                side();
            }
        };
        encoder.prepareShared(pair.width, pair.height);
        std::thread thread;
        if (sharing == Sharing::withThread) thread = std::thread(side);
        if (sharing == Sharing::sideFirst) side();
        result.length = encoder.encodeAndKeepShared(result.kept.data(), pair.current.data(), pair.width,
                                                    pair.height, output.data(), room, ownDone, [&] {
                                                        if (thread.joinable()) thread.join();
                                                        if (sharing == Sharing::ownFirst) side();
                                                    });
        EXPECT_FALSE(thread.joinable()) << "waited for the side's share";
        if (thread.joinable()) thread.join();
        for (std::size_t y = 0; y < sideLines.size(); ++y) result.linesDone[y] += sideLines[y];
    }
    output.resize(result.length < 0 ? 0 : static_cast<std::size_t>(result.length));
    result.body = output;
    return result;
}

// Pairs whose changes meet the ends of the runs of lines the two threads
// take in the ways that matter: at the top only, at the bottom only, at
// both ends, on every line, on none, on too few lines for a share each,
// and line skips longer than one opcode reaches from one run to the next;
// and a line of more packets than its count word holds, at the top or at
// the bottom.
std::vector<PicturePair> sharedPairs() {
    std::vector<PicturePair> pairs;
    const auto changeLines = [&](std::int32_t width, std::int32_t height, std::vector<std::int32_t> lines) {
        PicturePair pair(width, height);
        for (const std::int32_t y : lines) fillLine(pair, y, static_cast<std::uint8_t>(y % 7 + 1));
        pairs.push_back(pair);
    };
    std::vector<std::int32_t> everyLine(64);
    for (std::int32_t y = 0; y < 64; ++y) everyLine[static_cast<std::size_t>(y)] = y;
    changeLines(8, 64, {2, 3});
    changeLines(8, 64, {60, 63});
    changeLines(8, 64, {0, 31, 32, 63});
    changeLines(8, 64, everyLine);
    changeLines(8, 64, {});
    changeLines(8, 1, {0});
    changeLines(8, 3, {1, 2});
    changeLines(2, 40000, {0, 39999});      // 39998 lines skipped, over many runs
    changeLines(2, 40000, {29990, 29999});  // 29990 lines skipped before the first change
    changeLines(2, 40000, {0, 20000, 39999});
    for (const std::int32_t y : {0, 3}) {
        // Each changed word alone between pairs of unchanged ones: 16385 packets.
        PicturePair pair(3 * 16385 * 2, 4);
        for (std::int32_t x = 0; x < pair.width; x += 6) pair.at(x, y) = 1;
        pairs.push_back(pair);
    }
    return pairs;
}

// The body of a pair in ample room (empty when the encoder refuses it), and
// rooms around its length.
Bytes bodyInAmpleRoom(const PicturePair& pair) {
    Bytes body(roomyLength(pair.width, pair.height));
    const std::int32_t length =
        encodeDeltaFlc(pair.previous.data(), pair.current.data(), pair.width, pair.height, body.data(), body.size());
    body.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return body;
}

std::vector<std::size_t> roomsAround(const PicturePair& pair, const Bytes& body) {
    std::vector<std::size_t> rooms = {roomyLength(pair.width, pair.height), body.size(), body.size() / 2, 0};
    if (!body.empty()) rooms.push_back(body.size() - 1);
    return rooms;
}

// The shared cases and count random pairs, every other one with large changes.
std::vector<PicturePair> sharedAndRandomPairs(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::vector<PicturePair> pairs = sharedPairs();
    for (int round = 0; round < count; ++round) pairs.push_back(randomPair(random, round % 2 == 1));
    return pairs;
}

TEST(DeltaFlcBody, KeepingGivesTheBodyAndLeavesTheNewPicture) {
    const std::vector<PicturePair> pairs = sharedAndRandomPairs(4041, 200);
    DeltaFlcEncoder encoder;
    DeltaFlcEncoder keeping;
    for (const PicturePair& pair : pairs) {
        SCOPED_TRACE(std::to_string(pair.width) + "x" + std::to_string(pair.height));
        const Bytes body = bodyInAmpleRoom(pair);
        for (const std::size_t room : roomsAround(pair, body)) {
            const KeptBody kept = encodeKeeping(keeping, pair, room, Sharing::none);
            Bytes output(room + 1);
            const std::int32_t length = encoder.encode(pair.previous.data(), pair.current.data(), pair.width,
                                                       pair.height, output.data(), room);
            ASSERT_EQ(kept.length, length) << room;
            if (length >= 0) {
                EXPECT_EQ(kept.body, body) << room;
            }
            EXPECT_TRUE(kept.kept == pair.current) << room;
        }
    }
}

// Shared, in every order, the lines give the body, the length and the kept
// picture of one thread, whatever the room, with one encoder kept over all
// the pairs; and every line of a body coded is reported once.
TEST(DeltaFlcBody, SharedLinesGiveWhatOneThreadGives) {
    const std::vector<PicturePair> pairs = sharedAndRandomPairs(5150, 300);
    DeltaFlcEncoder inOne;
    DeltaFlcEncoder shared;
    for (const PicturePair& pair : pairs) {
        SCOPED_TRACE(std::to_string(pair.width) + "x" + std::to_string(pair.height));
        for (const std::size_t room : roomsAround(pair, bodyInAmpleRoom(pair))) {
            const KeptBody one = encodeKeeping(inOne, pair, room, Sharing::none);
            for (const Sharing sharing :
                 {Sharing::withThread, Sharing::sideFirst, Sharing::ownFirst, Sharing::afterOwnFirstRun}) {
                SCOPED_TRACE(static_cast<int>(sharing));
                const KeptBody two = encodeKeeping(shared, pair, room, sharing);
                ASSERT_EQ(two.length, one.length) << room;
                EXPECT_EQ(two.body, one.body) << room;
                EXPECT_TRUE(two.kept == pair.current) << room;
                if (two.length >= 0) {
                    EXPECT_EQ(std::count(two.linesDone.begin(), two.linesDone.end(), 1),
                              static_cast<std::ptrdiff_t>(two.linesDone.size()))
                        << room;
                }
            }
        }
    }
}

// ---- Giving up ----

TEST(DeltaFlcBody, GivesUpWithoutWritingPastTheOutput) {
    std::mt19937 random(77);
    for (int round = 0; round < 100; ++round) {
        const PicturePair pair = randomPair(random, round % 2 == 1);
        SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(pair.width) + "x" +
                     std::to_string(pair.height));
        const Bytes body = encode(pair.previous, pair.current, pair.width, pair.height);
        for (const std::size_t capacity :
             {std::size_t{0}, std::size_t{1}, body.size() / 2, body.size() - 1}) {
            expectGivesUpWithin(pair.previous, pair.current, pair.width, pair.height, capacity);
        }
        // Exactly enough room gives the same body.
        Bytes exact(body.size());
        EXPECT_EQ(encodeDeltaFlc(pair.previous.data(), pair.current.data(), pair.width, pair.height,
                                 exact.data(), exact.size()),
                  static_cast<std::int32_t>(body.size()));
        EXPECT_EQ(exact, body);
    }
}

TEST(DeltaFlcBody, NoisyFrameDoesNotFitThePictureSize) {
    // The caller offers width * height bytes; a frame of noise costs more as
    // a delta than as a plain copy, so the encoder must refuse.
    std::mt19937 random(5);
    PicturePair pair(64, 16);
    for (std::uint8_t& pixel : pair.current) pixel = static_cast<std::uint8_t>(random() | 1);
    expectGivesUpWithin(pair.previous, pair.current, pair.width, pair.height, pair.current.size());
}

}  // namespace
}  // namespace reelpack
