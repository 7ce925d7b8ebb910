// The DELTA_FLC encoder: the words that changed since the frame before,
// found line by line, coded as the shortest packets for each stretch.
#include "flc/flidelta.h"

#include "base/simd.h"
#include "flc/bodywriter.h"
#include "flc/byterunleast.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace reelpack {

namespace {

// A stretch of a line's words is one number of its flags: the stretches
// of pixels whose least BYTE_RUN length is counted apart.
static_assert(LeastLineLengths::kStretchPixels == 2 * 64);

// Limits the format puts on one opcode or packet.
constexpr std::int32_t kMaxSkipLines = 16384;     // opcode 0xC000
constexpr std::int32_t kMaxSkipWords = 127;       // skip byte 254: whole words only
constexpr std::int32_t kMaxCopyWords = 127;       // count byte 127
constexpr std::int32_t kMaxRepeatWords = 128;     // count byte -128
constexpr std::int32_t kMaxLinePackets = 0x3FFF;  // packet count: bits 15 and 14 clear
constexpr std::int32_t kMaxCodedLines = 0xFFFF;
constexpr std::uint16_t kLastPixelOpcode = 0x8000;

// Bytes each piece of a line costs, for choosing its packets.
constexpr std::int32_t kPacketHeadBytes = 2;  // skip byte and count byte
constexpr std::int32_t kWordBytes = 2;
constexpr std::int32_t kUnreached = std::numeric_limits<std::int32_t>::max() / 4;

// One packet of a piece: the words [start, start + length) copied as they
// stand, or repeated from the word at start.
struct Packet {
    std::int32_t start;
    std::int32_t length;
    bool repeat;
};

// How the cheapest way to reach a word was found, ending outside a packet
// (after a skip or a repeat): the word where its last step began, twice
// over, plus 1 when the state before that step was inside a copy; and,
// ending inside a copy, the word where the copy opened (outside any packet).
// One record of two numbers, so that each word of the choice costs one
// store.
struct WordChoice {
    std::int32_t outsideFromTwice;
    std::int32_t copyStart;
};

// Scratch for choosing one line's packets, indexed by word (0..words).
// Allocated once per frame, reused line after line.
struct LinePlan {
    explicit LinePlan(std::int32_t words)
        : choices(words + 1),
          packets(words + 1),
          changedBits(static_cast<std::size_t>(words) / 64 + 1, 0),
          equalsNextBits(changedBits.size(), 0),
          unchangedPairBits(changedBits.size(), 0) {}

    // How the cheapest way to reach each word was found.
    std::vector<WordChoice> choices;
    // The chosen packets of a piece, last first.
    std::vector<Packet> packets;
    // Per word of the line, 64 words to a number (word w is bit w % 64 of
    // number w / 64): whether it differs from the picture before, whether
    // it equals the word after it (never the last word), and whether it
    // starts two unchanged words in a row (words past the line's end count
    // as unchanged), for finding pieces and their runs a number at a time.
    std::vector<std::uint64_t> changedBits;
    std::vector<std::uint64_t> equalsNextBits;
    std::vector<std::uint64_t> unchangedPairBits;
};

std::uint16_t loadWord(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool sameWord(const std::uint8_t* a, const std::uint8_t* b, std::int32_t word) {
    return loadWord(a + 2 * word) == loadWord(b + 2 * word);
}

// Fills unchangedPairBits from changedBits: word w starts a pair when it and
// word w + 1 are both unchanged.
void markUnchangedPairs(LinePlan& plan) {
    const std::uint64_t* changedBits = plan.changedBits.data();
    const std::size_t count = plan.changedBits.size();
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint64_t unchanged = ~changedBits[index];
        const std::uint64_t unchangedAfter = index + 1 < count ? ~changedBits[index + 1] : ~std::uint64_t{0};
        plan.unchangedPairBits[index] = unchanged & (unchanged >> 1 | unchangedAfter << 63);
    }
}

// The bits of [from, to) that lie in the number holding bit `from`, as a
// mask over that number.
std::uint64_t maskFrom(std::int32_t from, std::int32_t to) {
    const auto shift = static_cast<unsigned>(from % 64);
    const auto bits = static_cast<unsigned>(std::min(to - from, static_cast<std::int32_t>(64 - shift)));
    const std::uint64_t low = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return low << shift;
}

// Whether any bit, or every bit, of [from, to) is set (64 bits to a number,
// bit b in number b / 64).  An empty range has none set and all set.
bool anyBitSet(const std::vector<std::uint64_t>& bits, std::int32_t from, std::int32_t to) {
    for (; from < to; from = (from / 64 + 1) * 64) {
        if ((bits[static_cast<std::size_t>(from / 64)] & maskFrom(from, to)) != 0) return true;
    }
    return false;
}

bool allBitsSet(const std::vector<std::uint64_t>& bits, std::int32_t from, std::int32_t to) {
    for (; from < to; from = (from / 64 + 1) * 64) {
        const std::uint64_t mask = maskFrom(from, to);
        if ((bits[static_cast<std::size_t>(from / 64)] & mask) != mask) return false;
    }
    return true;
}

// Fills the plan's flags for one line of `words` words: each flag costs one
// compare of a whole word, sixteen at a time where SSE2 is at hand.
void flagLineWords(const std::uint8_t* previousLine, const std::uint8_t* currentLine,
                   std::int32_t words, LinePlan& plan) {
    std::uint64_t* changedBits = plan.changedBits.data();
    std::uint64_t* equalsNextBits = plan.equalsNextBits.data();
    std::fill(plan.changedBits.begin(), plan.changedBits.end(), 0);
    std::fill(plan.equalsNextBits.begin(), plan.equalsNextBits.end(), 0);
    std::int32_t word = 0;
#if defined(REELPACK_SSE2)
    // Sixteen words at `at`; the equalsNext compare reads one word ahead, so
    // a block ends a word short of the line's end.  The last block may
    // overlap the one before; it writes the same flags again.
    const auto flagSixteen = [&](std::int32_t at) {
        const auto load = [](const std::uint8_t* from) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        };
        const std::uint8_t* previousAt = previousLine + 2 * at;
        const std::uint8_t* currentAt = currentLine + 2 * at;
        const __m128i currentLow = load(currentAt);
        const __m128i currentHigh = load(currentAt + 16);
        const __m128i same = _mm_packs_epi16(_mm_cmpeq_epi16(load(previousAt), currentLow),
                                             _mm_cmpeq_epi16(load(previousAt + 16), currentHigh));
        const auto changedMask = static_cast<std::uint64_t>(~_mm_movemask_epi8(same) & 0xFFFF);
        const auto shift = static_cast<unsigned>(at % 64);
        changedBits[at / 64] |= changedMask << shift;
        if (shift > 48) changedBits[at / 64 + 1] |= changedMask >> (64 - shift);
        const __m128i next = _mm_packs_epi16(_mm_cmpeq_epi16(currentLow, load(currentAt + 2)),
                                             _mm_cmpeq_epi16(currentHigh, load(currentAt + 18)));
        const auto equalsNextMask = static_cast<std::uint64_t>(_mm_movemask_epi8(next));
        equalsNextBits[at / 64] |= equalsNextMask << shift;
        if (shift > 48) equalsNextBits[at / 64 + 1] |= equalsNextMask >> (64 - shift);
    };
    for (; word + 17 <= words; word += 16) flagSixteen(word);
    if (word > 0 && word < words - 1) {
        word = words - 17;
        flagSixteen(word);
        word += 16;
    }
#endif
    for (; word < words; ++word) {
        const bool differs = !sameWord(previousLine, currentLine, word);
        const bool equalsNext = word + 1 < words && sameWord(currentLine, currentLine + 2, word);
        changedBits[word / 64] |= static_cast<std::uint64_t>(differs) << (word % 64);
        equalsNextBits[word / 64] |= static_cast<std::uint64_t>(equalsNext) << (word % 64);
    }
    markUnchangedPairs(plan);
}

// The first changed word from `from` on, or `words` when none is.
std::int32_t nextChangedWord(const LinePlan& plan, std::int32_t words, std::int32_t from) {
    if (from >= words) return words;
    std::size_t index = static_cast<std::size_t>(from) / 64;
    std::uint64_t bits = plan.changedBits[index] & (~std::uint64_t{0} << (from % 64));
    const std::size_t count = plan.changedBits.size();
    while (bits == 0) {
        if (++index == count) return words;
        bits = plan.changedBits[index];
    }
    return static_cast<std::int32_t>(index * 64) + std::countr_zero(bits);
}

// The first word from `from` on that starts two unchanged words in a row;
// words past the line's end count as unchanged.
std::int32_t nextUnchangedPair(const LinePlan& plan, std::int32_t from) {
    const std::size_t count = plan.unchangedPairBits.size();
    std::size_t index = static_cast<std::size_t>(from) / 64;
    if (index >= count) return from;
    std::uint64_t pairs = plan.unchangedPairBits[index] & (~std::uint64_t{0} << (from % 64));
    while (pairs == 0) {
        // The last number lies past the line's end, so some pair is found.
        if (++index == count) return static_cast<std::int32_t>(index * 64);
        pairs = plan.unchangedPairBits[index];
    }
    return static_cast<std::int32_t>(index * 64) + std::countr_zero(pairs);
}

// True when the current words from `from` to `to` are all one run.
bool oneRun(const LinePlan& plan, std::int32_t from, std::int32_t to) {
    return allBitsSet(plan.equalsNextBits, from, to);
}

// The piece of the line that starts at the changed word `first`: a stretch
// [first, last] that ends with a changed word and holds no two unchanged
// words in a row except inside a run of equal words.  Returns last, and in
// nextChanged the first changed word after it (`words` when none is).
//
// Coding the pieces one by one loses nothing against coding the whole line
// at once: between two pieces lie two unchanged words or more, which cost 4
// bytes or more to copy but only the 2-byte head of the next packet to skip,
// and no run of equal words reaches from one piece into the next, so no
// repeat packet could serve both.
std::int32_t pieceFrom(const LinePlan& plan, std::int32_t words, std::int32_t first, std::int32_t& nextChanged) {
    std::int32_t changedWord = first;
    for (;;) {
        // The word before the first two unchanged words in a row is changed.
        const std::int32_t pair = nextUnchangedPair(plan, changedWord + 1);
        const std::int32_t last = pair - 1;
        nextChanged = pair + 2 >= words ? words : nextChangedWord(plan, words, pair + 2);
        if (nextChanged == words || !oneRun(plan, last, nextChanged)) return last;
        changedWord = nextChanged;
    }
}

// Shortest packets for the piece [first, last], by dynamic programming
// over the words with two states: outside a packet, or inside an open copy.
// Each word is skipped (only if unchanged) or copied (2 bytes, plus a packet
// head when a new copy opens), and a run of equal words may be one repeat
// (4 bytes).  Within a run the cost of reaching a word never falls, so a
// repeat is best started at the run's first changed word; runs longer than
// 128 words are cut into runs of 128.  Copies longer than 127 words and skips
// longer than 127 words cost one more packet head each; those are rare
// enough to leave out of the choice.  Returns true when the cheapest coding
// ends inside a copy.
bool choosePiecePackets(std::int32_t first, std::int32_t last, LinePlan& plan) {
    // Plain pointers: the stores below could otherwise alias the vectors'
    // own pointers and make the compiler reload them every word.
    const std::uint64_t* changedBits = plan.changedBits.data();
    const std::uint64_t* equalsNextBits = plan.equalsNextBits.data();
    const auto bitAt = [](const std::uint64_t* bits, std::int32_t word) {
        return (bits[word / 64] >> (word % 64) & 1) != 0;
    };
    WordChoice* choices = plan.choices.data();
    std::int32_t outside = 0;  // least bytes up to the current word, by state
    std::int32_t inCopy = kUnreached;
    std::int32_t copyStart = first;  // where the copy that reaches the current word opened
    std::int32_t runStart = first;
    std::int32_t runStartCost = 0;
    bool runStartInCopy = false;
    for (std::int32_t word = first; word <= last; ++word) {
        const bool bestInCopy = inCopy < outside;
        const std::int32_t best = bestInCopy ? inCopy : outside;
        const bool isChanged = bitAt(changedBits, word);
        const bool runGoesOn = word < last && bitAt(equalsNextBits, word);
        if (word == runStart) {
            // Unchanged words that open a run are skipped at no cost, so the
            // run's repeat may as well start after them and reach further.
            const bool passOver = !isChanged && runGoesOn;
            runStart = passOver ? word + 1 : word;
            runStartCost = passOver ? runStartCost : best;
            runStartInCopy = passOver ? runStartInCopy : bestInCopy;
        }

        const bool runEnds = !runGoesOn || word - runStart + 1 == kMaxRepeatWords;
        const std::int32_t skip = isChanged ? kUnreached : best;
        const std::int32_t repeat =
            runEnds && word > runStart ? runStartCost + kPacketHeadBytes + kWordBytes : kUnreached;
        const bool byRepeat = repeat < skip;
        const std::int32_t extendCopy = inCopy + kWordBytes;
        const std::int32_t openCopy = outside + kPacketHeadBytes + kWordBytes;
        copyStart = extendCopy <= openCopy ? copyStart : word;
        choices[word + 1] = {byRepeat ? 2 * runStart + runStartInCopy : 2 * word + bestInCopy, copyStart};
        runStart = runEnds ? word + 1 : runStart;
        inCopy = std::min(extendCopy, openCopy);
        outside = byRepeat ? repeat : skip;
    }
    return inCopy <= outside;
}

// Walks the choices back from the end of the piece and lists its packets,
// last first; returns how many there are.  Skipped words are the gaps
// between them.
std::size_t listPiecePackets(std::int32_t first, std::int32_t last, bool endsInCopy,
                             LinePlan& plan) {
    std::size_t count = 0;
    std::int32_t word = last + 1;
    bool inCopy = endsInCopy;
    while (word > first) {
        if (inCopy) {
            const std::int32_t start = plan.choices[word].copyStart;
            plan.packets[count++] = {start, word - start, false};
            word = start;
            inCopy = false;
            continue;
        }
        const std::int32_t from = plan.choices[word].outsideFromTwice / 2;
        inCopy = plan.choices[word].outsideFromTwice % 2 != 0;
        if (from < word - 1) {  // a repeat always spans 2 words or more
            plan.packets[count++] = {from, word - from, true};
        }
        word = from;
    }
    return count;
}

// The first word from `from` on that does not equal the word after it.
std::int32_t nextRunEnd(const LinePlan& plan, std::int32_t from) {
    const std::size_t count = plan.equalsNextBits.size();
    std::size_t index = static_cast<std::size_t>(from) / 64;
    std::uint64_t ends = ~plan.equalsNextBits[index] & (~std::uint64_t{0} << (from % 64));
    // The flags past the line's end are clear, so some end is found.
    while (ends == 0 && index + 1 < count) ends = ~plan.equalsNextBits[++index];
    return static_cast<std::int32_t>(index * 64) + std::countr_zero(ends);
}

// choosePiecePackets for a piece whose words have all changed, taken a run
// of equal words at a time (a word equal to neither neighbour is a run of
// one) rather than a word at a time.  With no word to skip, the choices
// inside a run are fixed: a copy that reaches its first word goes on to its
// last, and a repeat can only span it whole.  So only the costs at the
// runs' ends are needed, and the only choices the walk back reads are those
// at the runs' ends, where this writes the word loop's own values.  False
// when a run is longer than a repeat holds (then the word loop decides);
// otherwise endsInCopy says where the cheapest coding ends.
template <typename RunEnd>
bool chooseRunByRun(std::int32_t first, std::int32_t last, LinePlan& plan, bool& endsInCopy, RunEnd runEnd) {
    WordChoice* choices = plan.choices.data();
    std::int32_t outside = 0;  // least bytes up to the run's first word, by state
    std::int32_t inCopy = kUnreached;
    std::int32_t copyStart = first;
    for (std::int32_t start = first; start <= last;) {
        const std::int32_t end = runEnd(start);
        const std::int32_t length = end - start + 1;
        if (length > kMaxRepeatWords) return false;
        const bool bestInCopy = inCopy < outside;
        const std::int32_t best = bestInCopy ? inCopy : outside;
        const std::int32_t extendCopy = inCopy + kWordBytes;
        const std::int32_t openCopy = outside + kPacketHeadBytes + kWordBytes;
        copyStart = extendCopy <= openCopy ? copyStart : start;
        inCopy = std::min(extendCopy, openCopy) + kWordBytes * (length - 1);
        // A run of one is no repeat: outside no packet is then out of reach.
        outside = length > 1 ? best + kPacketHeadBytes + kWordBytes : kUnreached;
        choices[end + 1] = {2 * start + bestInCopy, copyStart};
        start = end + 1;
    }
    endsInCopy = inCopy <= outside;
    return true;
}

// The 64 bits of [from, from + 64) as one number, bit i for bit from + i
// (bits past the last number read as clear).
std::uint64_t bitsFrom(const std::vector<std::uint64_t>& bits, std::int32_t from) {
    const auto index = static_cast<std::size_t>(from / 64);
    const auto shift = static_cast<unsigned>(from % 64);
    const std::uint64_t low = bits[index] >> shift;
    if (shift == 0 || index + 1 >= bits.size()) return low;
    return low | bits[index + 1] << (64 - shift);
}

bool chooseChangedPiecePackets(std::int32_t first, std::int32_t last, LinePlan& plan, bool& endsInCopy) {
    if (last - first < 64) {
        // Most pieces are short: the words that end a run (those that do
        // not equal the word after them, and the piece's last) in one
        // number, each run's end a count of its zeros.
        const std::uint64_t ends = ~bitsFrom(plan.equalsNextBits, first) | std::uint64_t{1} << (last - first);
        return chooseRunByRun(first, last, plan, endsInCopy, [&](std::int32_t start) {
            return start + std::countr_zero(ends >> (start - first));
        });
    }
    return chooseRunByRun(first, last, plan, endsInCopy,
                          [&](std::int32_t start) { return std::min(nextRunEnd(plan, start), last); });
}

// Chooses and lists the packets of the piece [first, last], last first;
// returns how many there are.  A piece without a run of equal words has its
// packets known without the choice: no repeat fits, and the unchanged words
// inside (single ones, between changed words) cost as much to copy as the
// packet head that would skip them, a tie that the choice settles for the
// copy, so the piece is one copy.  A piece whose words have all changed is
// chosen a run at a time, any other a word at a time.
std::size_t planPiecePackets(std::int32_t first, std::int32_t last, LinePlan& plan) {
    if (!anyBitSet(plan.equalsNextBits, first, last)) {
        plan.packets[0] = {first, last - first + 1, false};
        return 1;
    }
    bool endsInCopy = false;
    if (!allBitsSet(plan.changedBits, first, last + 1) ||
        !chooseChangedPiecePackets(first, last, plan, endsInCopy)) {
        endsInCopy = choosePiecePackets(first, last, plan);
    }
    return listPiecePackets(first, last, endsInCopy, plan);
}

// Bytes written one after another with no check: where the body has room
// for the longest line and kCopySlack bytes more, its packets go in that
// way, which spares a check (and, the compiler cannot tell the bytes from
// the writer's own fields, a reload of them) for every byte.
constexpr std::size_t kCopyBlock = 16;
constexpr std::size_t kCopySlack = kCopyBlock - 1;

class UncheckedBytes {
public:
    explicit UncheckedBytes(std::uint8_t* at) : at_(at) {}
    void putByte(std::uint8_t value) { *at_++ = value; }
    void putBytes(const std::uint8_t* source, std::size_t count) {
        std::memcpy(at_, source, count);
        at_ += count;
    }
    // putBytes for the words of a copy packet, source lying in a line that
    // ends at lineEnd: copied 16 bytes at a time (a call of memcpy for a
    // few words took longer than the copy), the last block reaching up to
    // kCopySlack bytes past the count, where the next bytes will go, or
    // past the body's end, into the room kept for it.  A block that would
    // read past the line's end is copied the plain way.
    void putLineBytes(const std::uint8_t* source, std::size_t count, const std::uint8_t* lineEnd) {
        if (static_cast<std::size_t>(lineEnd - source) < count + kCopySlack) {
            putBytes(source, count);
            return;
        }
        for (std::size_t at = 0; at < count; at += kCopyBlock) std::memcpy(at_ + at, source + at, kCopyBlock);
        at_ += count;
    }
    std::uint8_t* at() const { return at_; }

private:
    std::uint8_t* at_;
};

// The words of a copy packet, into either kind of body.
void putCopyBytes(UncheckedBytes& body, const std::uint8_t* source, std::size_t count, const std::uint8_t* lineEnd) {
    body.putLineBytes(source, count, lineEnd);
}

void putCopyBytes(BodyWriter& body, const std::uint8_t* source, std::size_t count, const std::uint8_t*) {
    body.putBytes(source, count);
}

// The most packet bytes a line of `words` words can take: every word in at
// most one packet, each packet with at least one word and 2 bytes of them at
// most per word, plus the skip-only packets of long skips (one per 127
// words skipped).
std::size_t longestLinePackets(std::int32_t words) {
    const auto count = static_cast<std::size_t>(words);
    return 2 * count + kPacketHeadBytes * (count + count / kMaxSkipWords + 1);
}

// Writes a packet's skip and count bytes, preceded by packets of count 0 that
// only skip when the gap is longer than one skip byte reaches.  Returns the
// number of packets written.
template <typename Out>
std::int32_t writePacketHead(Out& body, std::int32_t gapWords, std::int32_t count) {
    std::int32_t packets = 1;
    while (gapWords > kMaxSkipWords) {
        body.putByte(static_cast<std::uint8_t>(2 * kMaxSkipWords));
        body.putByte(0);
        gapWords -= kMaxSkipWords;
        ++packets;
    }
    body.putByte(static_cast<std::uint8_t>(2 * gapWords));
    body.putByte(static_cast<std::uint8_t>(static_cast<std::int8_t>(count)));
    return packets;
}

// A repeat at either end of a piece may reach over the unchanged words
// beside it while they equal its word (up to the 128 words a packet holds).
// That costs nothing and shortens the skip to or from the next piece, which
// needs a packet of its own for every 127 words it passes.
std::int32_t runOnRepeat(const LinePlan& plan, std::int32_t word, std::int32_t run) {
    if (run >= kMaxRepeatWords) return run;
    return std::min(kMaxRepeatWords, nextRunEnd(plan, word + run - 1) - word + 1);
}

// The first word of the run of equal words that ends at word `to` (the
// first word before it that does not equal the word after it, plus one),
// not before word `from`.
std::int32_t runStartBefore(const LinePlan& plan, std::int32_t from, std::int32_t to) {
    std::int32_t index = to / 64;
    // Bits of the words before `to` in its number.
    std::uint64_t ends = ~plan.equalsNextBits[static_cast<std::size_t>(index)] &
                         ((std::uint64_t{1} << (to % 64)) - 1);
    while (ends == 0) {
        if (index == 0 || index * 64 <= from) return from;
        ends = ~plan.equalsNextBits[static_cast<std::size_t>(--index)];
    }
    return std::max(from, index * 64 + 63 - std::countl_zero(ends) + 1);
}

// Moves the start of a repeat back over equal unchanged words, not before
// word `from`; returns the new start and lengthens run to match.
std::int32_t runBackRepeat(const LinePlan& plan, std::int32_t from, std::int32_t word,
                           std::int32_t& run) {
    if (run >= kMaxRepeatWords || word <= from) return word;
    const std::int32_t start = std::max(runStartBefore(plan, from, word), word - (kMaxRepeatWords - run));
    run += word - start;
    return start;
}

// Writes the piece's listed packets; the line's packets so far end before
// word codedUpTo, which moves on to the end of this piece's packets.
// Returns the number of packets written.
template <typename Out>
std::int32_t writePiecePackets(Out& body, const std::uint8_t* currentLine, const std::uint8_t* lineEnd,
                               std::int32_t first, std::int32_t last, std::size_t packetCount,
                               std::int32_t& codedUpTo, const LinePlan& plan) {
    std::int32_t written = 0;
    std::int32_t word = codedUpTo;
    for (std::size_t k = packetCount; k-- > 0;) {
        const Packet& packet = plan.packets[k];
        std::int32_t start = packet.start;
        std::int32_t length = packet.length;
        if (packet.repeat) {
            if (start + length == last + 1) length = runOnRepeat(plan, start, length);
            if (start == first) start = runBackRepeat(plan, word, start, length);
            written += writePacketHead(body, start - word, -length);
            body.putBytes(currentLine + 2 * start, kWordBytes);
            word = start + length;
            continue;
        }
        while (length > 0) {
            const std::int32_t count = std::min(length, kMaxCopyWords);
            written += writePacketHead(body, start - word, count);
            putCopyBytes(body, currentLine + 2 * start, static_cast<std::size_t>(count) * kWordBytes, lineEnd);
            start += count;
            length -= count;
            word = start;
        }
    }
    codedUpTo = word;
    return written;
}

// Line skip opcodes: each moves down at most 16384 lines.
void writeLineSkip(BodyWriter& body, std::int32_t lines) {
    while (lines > 0) {
        const std::int32_t step = std::min(lines, kMaxSkipLines);
        body.putWord(static_cast<std::uint16_t>(-step));
        lines -= step;
    }
}

// Writes the packets of a flagged line; returns how many there are.
template <typename Out>
std::int32_t writeLinePackets(Out& body, const std::uint8_t* currentLine, const std::uint8_t* lineEnd,
                              std::int32_t words, LinePlan& plan) {
    std::int32_t packets = 0;
    std::int32_t codedUpTo = 0;  // the word after the last one coded
    std::int32_t nextChanged = nextChangedWord(plan, words, 0);
    for (;;) {
        // A repeat may have reached past the next changed word.
        const std::int32_t first = nextChanged >= codedUpTo ? nextChanged : nextChangedWord(plan, words, codedUpTo);
        if (first == words) return packets;
        const std::int32_t last = pieceFrom(plan, words, first, nextChanged);
        const std::size_t packetCount = planPiecePackets(first, last, plan);
        packets += writePiecePackets(body, currentLine, lineEnd, first, last, packetCount, codedUpTo, plan);
    }
}

// Which stretches of 64 words a line's change reaches, counting the word
// either side of each changed word (and the last pixel of an odd width as
// a word of its own, after the last): bit k when a word of
// [64k - 1, 64k + 64] changed.  Every bit when the line has more than 64
// stretches.
std::uint64_t changedStretchesOf(const LinePlan& plan, bool lastPixelChanged, std::int32_t words) {
    const std::size_t count = plan.changedBits.size();
    if (count > 64) return ~std::uint64_t{0};
    const auto changedAt = [&](std::size_t index) {
        std::uint64_t bits = plan.changedBits[index];
        if (lastPixelChanged && index == static_cast<std::size_t>(words / 64)) bits |= std::uint64_t{1} << (words % 64);
        return bits;
    };
    std::uint64_t stretches = 0;
    std::uint64_t before = 0;
    std::uint64_t here = changedAt(0);
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint64_t after = index + 1 < count ? changedAt(index + 1) : 0;
        if ((here | before >> 63 | (after & 1)) != 0) stretches |= std::uint64_t{1} << index;
        before = here;
        here = after;
    }
    return stretches;
}

// Codes one line that differs: its opcodes, then its packets; and says in
// changedStretches which of its stretches changed.  Returns false when the
// line needs more packets than the count word holds.
bool writeChangedLine(BodyWriter& body, const std::uint8_t* previousLine, const std::uint8_t* currentLine,
                      std::int32_t width, LinePlan& plan, std::uint64_t& changedStretches) {
    const std::int32_t words = width / 2;
    const bool lastPixelChanged = width % 2 != 0 && previousLine[width - 1] != currentLine[width - 1];
    if (lastPixelChanged) {
        body.putWord(static_cast<std::uint16_t>(kLastPixelOpcode | currentLine[width - 1]));
    }
    const std::size_t countAt = body.length();
    body.putWord(0);
    flagLineWords(previousLine, currentLine, words, plan);
    changedStretches = changedStretchesOf(plan, lastPixelChanged, words);
    std::int32_t packets = 0;
    if (std::uint8_t* end = body.reserve(longestLinePackets(words) + kCopySlack)) {
        UncheckedBytes out(end);
        packets = writeLinePackets(out, currentLine, currentLine + width, words, plan);
        body.grow(static_cast<std::size_t>(out.at() - end));
    } else {
        packets = writeLinePackets(body, currentLine, currentLine + width, words, plan);
    }
    if (packets > kMaxLinePackets) return false;
    body.patchWord(countAt, static_cast<std::uint16_t>(packets));
    return true;
}

// The changed lines of [from, to), each preceded by the line skip from the
// line the decoder stands on after the line coded before it.  The first
// one's skip is written only when standingOn is known (not
// kStandingOnUnknown): a band of lines coded beside the band above cannot
// know where that one's last line will be.
struct CodedBand {
    std::int32_t firstLine = -1;  // the first changed line; -1 when none is
    std::int32_t nextLine = 0;    // the line the decoder stands on after the band
    std::int32_t lines = 0;       // how many lines were coded
    bool fits = true;             // false when a line needs too many packets or the body overflowed

    // This band coded after the band above it: the two as one.
    CodedBand after(const CodedBand& above) const {
        CodedBand both = *this;
        both.firstLine = above.lines > 0 ? above.firstLine : firstLine;
        both.nextLine = lines > 0 ? nextLine : above.nextLine;
        both.lines = above.lines + lines;
        both.fits = above.fits && fits;
        return both;
    }
};

constexpr std::int32_t kStandingOnUnknown = -1;

// Codes the changed lines of [from, to) into body.  Each changed line, once
// coded, is copied into keep (when not null) while it is at hand; unchanged
// lines need no copy at all.  changedStretches gets each line's stretches
// that changed (0 for a line unchanged).
CodedBand codeBand(const std::uint8_t* previous, const std::uint8_t* current, std::uint8_t* keep,
                   std::int32_t width, std::int32_t from, std::int32_t to, std::int32_t standingOn,
                   BodyWriter& body, LinePlan& plan, std::uint64_t* changedStretches) {
    CodedBand band;
    band.nextLine = standingOn;
    for (std::int32_t line = from; line < to; ++line) {
        const std::size_t offset = static_cast<std::size_t>(line) * static_cast<std::size_t>(width);
        const std::uint8_t* previousLine = previous + offset;
        const std::uint8_t* currentLine = current + offset;
        if (std::memcmp(previousLine, currentLine, static_cast<std::size_t>(width)) == 0) {
            changedStretches[line] = 0;
            continue;
        }

        if (band.lines > 0 || standingOn != kStandingOnUnknown) writeLineSkip(body, line - band.nextLine);
        if (band.lines == 0) band.firstLine = line;
        band.fits = writeChangedLine(body, previousLine, currentLine, width, plan, changedStretches[line]) &&
                    !body.overflowed();
        if (!band.fits) return band;
        if (keep != nullptr) std::memcpy(keep + offset, currentLine, static_cast<std::size_t>(width));
        ++band.lines;
        band.nextLine = line + 1;
    }
    return band;
}

// The most bytes a band of `lines` lines of `words` words can take: per line
// a line skip, the last pixel opcode, the packet count and the longest
// packets, and the further line skips of gaps longer than one reaches.
std::size_t longestBand(std::int32_t words, std::int32_t lines) {
    const auto count = static_cast<std::size_t>(lines);
    return count * (3 * kWordBytes + longestLinePackets(words)) + kWordBytes * (count / kMaxSkipLines + 1);
}

// The lines of a picture not yet taken by either thread, [top, bottom), in
// one number, so that taking from either end is one compare and swap.  The
// caller's thread takes runs of lines from the top, the side thread from
// the bottom, each a share of what is left (and no fewer than a few lines)
// so that the two meet where both are done at about the same time, however
// late the side thread wakes and however the changes lie.
class LineClaims {
public:
    void open(std::int32_t height) { open_.store(pack(0, height), std::memory_order_relaxed); }
    void close() { open_.store(0, std::memory_order_relaxed); }
    bool takeTop(std::int32_t& from, std::int32_t& to) { return take(true, from, to); }
    bool takeBottom(std::int32_t& from, std::int32_t& to) { return take(false, from, to); }

private:
    // The caller's thread codes a line in about half the time the side
    // thread does (that one reads lines another core has just written), so
    // it takes the larger runs.  Runs of at least a few lines keep the
    // compare and swap rare; the last ones are short, so that neither
    // thread waits long for the other's.
    static constexpr std::int32_t kTopShare = 4;
    static constexpr std::int32_t kBottomShare = 8;
    static constexpr std::int32_t kLeastTopRun = 8;
    static constexpr std::int32_t kLeastBottomRun = 4;

    static std::uint64_t pack(std::int32_t top, std::int32_t bottom) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(top)) << 32 | static_cast<std::uint32_t>(bottom);
    }

    bool take(bool fromTop, std::int32_t& from, std::int32_t& to) {
        std::uint64_t open = open_.load(std::memory_order_relaxed);
        for (;;) {
            const auto top = static_cast<std::int32_t>(open >> 32);
            const auto bottom = static_cast<std::int32_t>(open & 0xFFFFFFFF);
            const std::int32_t left = bottom - top;
            if (left <= 0) return false;
            const std::int32_t lines =
                std::min(left, fromTop ? std::max(kLeastTopRun, left / kTopShare) : std::max(kLeastBottomRun, left / kBottomShare));
            from = fromTop ? top : bottom - lines;
            to = from + lines;
            const std::uint64_t rest = fromTop ? pack(to, bottom) : pack(top, from);
            if (open_.compare_exchange_weak(open, rest, std::memory_order_relaxed)) return true;
        }
    }

    std::atomic<std::uint64_t> open_{0};
};

// One run of lines the side thread coded, in its own body.
struct SideRun {
    CodedBand coded;
    std::size_t offset;
    std::size_t length;
};

}  // namespace

// The line plans (one for each thread), made for the width of the pictures
// last coded; the side thread's body and runs; and the lines yet to take.
struct DeltaFlcEncoder::Scratch {
    std::int32_t words;
    LinePlan plan;
    LinePlan sidePlan;
    // Sized for the whole picture, which the side thread may take if the
    // caller's is held up; left unwritten, so that its pages cost memory
    // only once used.
    std::unique_ptr<std::uint8_t[]> sideBody;
    std::size_t sideRoom = 0;
    std::vector<SideRun> sideRuns;  // in the order taken: bottom first
    std::size_t sideRunCount = 0;
    std::vector<std::uint64_t> changedStretches;  // per line
    // Apart from what either thread writes as it goes.
    alignas(64) LineClaims claims;

    explicit Scratch(std::int32_t lineWords) : words(lineWords), plan(lineWords), sidePlan(lineWords) {}

    void codeSide(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                  const DeltaFlcEncoder::LinesDone& linesDone);
    CodedBand codeOwnAndJoin(const std::uint8_t* previous, const std::uint8_t* current, std::uint8_t* keep,
                             std::int32_t width, BodyWriter& body, const DeltaFlcEncoder::LinesDone& linesDone,
                             const std::function<void()>& waitForSide);
};

DeltaFlcEncoder::DeltaFlcEncoder() = default;
DeltaFlcEncoder::~DeltaFlcEncoder() = default;
DeltaFlcEncoder::DeltaFlcEncoder(DeltaFlcEncoder&&) noexcept = default;
DeltaFlcEncoder& DeltaFlcEncoder::operator=(DeltaFlcEncoder&&) noexcept = default;

std::int32_t DeltaFlcEncoder::encode(const std::uint8_t* previous, const std::uint8_t* current,
                                     std::int32_t width, std::int32_t height, std::uint8_t* output,
                                     std::size_t outputLength) {
    return encodeLines(previous, current, nullptr, width, height, output, outputLength, nullptr, nullptr);
}

std::int32_t DeltaFlcEncoder::encodeAndKeep(std::uint8_t* previous, const std::uint8_t* current,
                                            std::int32_t width, std::int32_t height, std::uint8_t* output,
                                            std::size_t outputLength) {
    return keepAll(previous, current, width, height,
                   encodeLines(previous, current, previous, width, height, output, outputLength, nullptr, nullptr));
}

void DeltaFlcEncoder::prepareShared(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) {
        if (scratch_) scratch_->claims.close();
        return;
    }
    prepare(width, height);
    Scratch& scratch = *scratch_;
    const std::size_t room = longestBand(width / 2, height);
    if (scratch.sideRoom < room) {
        scratch.sideBody.reset(new std::uint8_t[room]);
        scratch.sideRoom = room;
    }
    if (scratch.sideRuns.size() < static_cast<std::size_t>(height)) scratch.sideRuns.resize(static_cast<std::size_t>(height));
    scratch.sideRunCount = 0;
    scratch.claims.open(height);
}

void DeltaFlcEncoder::codeSideShare(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                                    const LinesDone& linesDone) {
    if (scratch_) scratch_->codeSide(previous, current, width, linesDone);
}

// Each run is coded with its first line skip left out, as the line the
// decoder stands on before it is known only once the lines above are
// coded.  A line is kept as soon as it is coded: if any line could not be,
// the whole picture is kept after all.
void DeltaFlcEncoder::Scratch::codeSide(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                                        const DeltaFlcEncoder::LinesDone& linesDone) {
    BodyWriter body(sideBody.get(), sideRoom);
    std::int32_t from = 0;
    std::int32_t to = 0;
    while (claims.takeBottom(from, to)) {
        const std::size_t offset = body.length();
        const CodedBand coded =
            codeBand(previous, current, previous, width, from, to, kStandingOnUnknown, body, sidePlan,
                     changedStretches.data());
        sideRuns[sideRunCount++] = {coded, offset, body.length() - offset};
        if (!coded.fits) {
            claims.close();
            return;
        }
        linesDone(from, to);
    }
}

std::int32_t DeltaFlcEncoder::encodeAndKeepShared(std::uint8_t* previous, const std::uint8_t* current,
                                                  std::int32_t width, std::int32_t height, std::uint8_t* output,
                                                  std::size_t outputLength, const LinesDone& linesDone,
                                                  const std::function<void()>& waitForSide) {
    return keepAll(previous, current, width, height,
                   encodeLines(previous, current, previous, width, height, output, outputLength, &linesDone,
                               &waitForSide));
}

void DeltaFlcEncoder::prepare(std::int32_t width, std::int32_t height) {
    if (!scratch_ || scratch_->words != width / 2) scratch_ = std::make_unique<Scratch>(width / 2);
    const auto lines = static_cast<std::size_t>(height);
    if (scratch_->changedStretches.size() < lines) scratch_->changedStretches.resize(lines);
}

std::int32_t DeltaFlcEncoder::keepAll(std::uint8_t* previous, const std::uint8_t* current, std::int32_t width,
                                      std::int32_t height, std::int32_t length) {
    // Given up part way, the lines after the last one coded are yet to be
    // taken.
    if (length < 0 && width > 0 && height > 0) {
        std::memcpy(previous, current, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
    return length;
}

std::int32_t DeltaFlcEncoder::encodeLines(const std::uint8_t* previous, const std::uint8_t* current,
                                          std::uint8_t* keep, std::int32_t width, std::int32_t height,
                                          std::uint8_t* output, std::size_t outputLength,
                                          const LinesDone* linesDone, const std::function<void()>* waitForSide) {
    const std::size_t capacity =
        std::min(outputLength, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    BodyWriter body(output, capacity);
    body.putWord(0);  // number of coded lines, filled in at the end
    if (width <= 0 || height <= 0) {
        if (waitForSide != nullptr) (*waitForSide)();
        return body.overflowed() ? -1 : 2;
    }
    prepare(width, height);
    const CodedBand coded =
        waitForSide == nullptr
            ? codeBand(previous, current, keep, width, 0, height, 0, body, scratch_->plan,
                       scratch_->changedStretches.data())
            : scratch_->codeOwnAndJoin(previous, current, keep, width, body, *linesDone, *waitForSide);
    if (!coded.fits || coded.lines > kMaxCodedLines) return -1;
    if (coded.lines == 0) return encodeUnchangedDeltaFlc(output, outputLength);
    body.patchWord(0, static_cast<std::uint16_t>(coded.lines));
    return body.overflowed() ? -1 : static_cast<std::int32_t>(body.length());
}

// Codes the runs this thread takes, from the top down, straight into body,
// each after the one before; waits for the side thread; and puts its runs
// after, from the top down: for each, the line skip from the line the
// decoder then stands on to its first line, which the run left out, then
// its bytes.  These are the bytes of one band over all the lines.
CodedBand DeltaFlcEncoder::Scratch::codeOwnAndJoin(const std::uint8_t* previous, const std::uint8_t* current,
                                                   std::uint8_t* keep, std::int32_t width, BodyWriter& body,
                                                   const DeltaFlcEncoder::LinesDone& linesDone,
                                                   const std::function<void()>& waitForSide) {
    CodedBand joined;  // standing on line 0, none coded yet
    std::int32_t from = 0;
    std::int32_t to = 0;
    while (claims.takeTop(from, to)) {
        joined = codeBand(previous, current, keep, width, from, to, joined.nextLine, body, plan, changedStretches.data())
                     .after(joined);
        if (!joined.fits) {
            claims.close();
            break;
        }
        linesDone(from, to);
    }
    waitForSide();
    for (std::size_t k = sideRunCount; joined.fits && k-- > 0;) {
        const SideRun& run = sideRuns[k];
        if (run.coded.lines > 0) {
            writeLineSkip(body, run.coded.firstLine - joined.nextLine);
            body.putBytes(sideBody.get() + run.offset, run.length);
        }
        joined = run.coded.after(joined);
        joined.fits = joined.fits && !body.overflowed();
    }
    return joined;
}

const std::uint64_t* DeltaFlcEncoder::changedStretches() const {
    return scratch_ ? scratch_->changedStretches.data() : nullptr;
}

std::int32_t encodeUnchangedDeltaFlc(std::uint8_t* output, std::size_t outputLength) {
    // Line 0 with no packets: the words 1 and 0.  The word 0 alone would say
    // the same in a chunk of 8 bytes, which some players refuse (they read
    // at least 10 bytes of every chunk).
    if (outputLength < 4) return -1;
    const std::uint8_t unchanged[4] = {1, 0, 0, 0};
    std::copy(unchanged, unchanged + 4, output);
    return 4;
}

std::int32_t encodeDeltaFlc(const std::uint8_t* previous, const std::uint8_t* current,
                            std::int32_t width, std::int32_t height, std::uint8_t* output,
                            std::size_t outputLength) {
    return DeltaFlcEncoder().encode(previous, current, width, height, output, outputLength);
}

}  // namespace reelpack
