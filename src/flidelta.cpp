#include "flidelta.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace reelpack {

namespace {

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

// Writes the body front to back and never past its capacity.  A write that
// does not fit is dropped and marks the body as overflowed; the encoder then
// gives up, so the dropped bytes never matter.
class BodyWriter {
public:
    BodyWriter(std::uint8_t* output, std::size_t capacity) : output_(output), capacity_(capacity) {}

    void putByte(std::uint8_t value) {
        if (!fits(1)) return;
        output_[length_++] = value;
    }
    void putWord(std::uint16_t value) {
        if (!fits(2)) return;
        output_[length_] = static_cast<std::uint8_t>(value & 0xFF);
        output_[length_ + 1] = static_cast<std::uint8_t>(value >> 8);
        length_ += 2;
    }
    void putBytes(const std::uint8_t* source, std::size_t count) {
        if (!fits(count)) return;
        std::memcpy(output_ + length_, source, count);
        length_ += count;
    }
    // Fills in a word reserved earlier (a count known only later).
    void patchWord(std::size_t at, std::uint16_t value) {
        if (at + 2 > length_) return;
        output_[at] = static_cast<std::uint8_t>(value & 0xFF);
        output_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::size_t length() const { return length_; }
    bool overflowed() const { return overflowed_; }

private:
    bool fits(std::size_t count) {
        if (overflowed_ || count > capacity_ - length_) {
            overflowed_ = true;
            return false;
        }
        return true;
    }

    std::uint8_t* output_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

// What the packets of a line do with each word.
enum WordAction : std::uint8_t {
    kSkipWord,     // left as it was, passed over by a skip byte
    kCopyWord,     // part of a copy packet
    kRepeatStart,  // first word of a repeat packet (its value is the packet's word)
    kRepeatBody,   // covered by the repeat packet that starts before it
};

// Scratch for choosing one line's packets, indexed by word (0..words).
// Allocated once per frame, reused line after line.
struct LinePlan {
    explicit LinePlan(std::int32_t words)
        : costOutside(words + 1),
          costInCopy(words + 1),
          outsideFrom(words + 1),
          outsideFromCopy(words + 1),
          inCopyFromCopy(words + 1),
          runLength(words + 1),
          action(words + 1) {}

    // Least bytes that code the words from the first changed one up to i,
    // ending outside a packet (after a skip or a repeat) or inside an open copy.
    std::vector<std::int32_t> costOutside;
    std::vector<std::int32_t> costInCopy;
    // How each state was reached: the word where the last step began, and
    // whether the state before it was inside a copy.
    std::vector<std::int32_t> outsideFrom;
    std::vector<std::uint8_t> outsideFromCopy;
    std::vector<std::uint8_t> inCopyFromCopy;
    // Equal words from i on (within the changed span), at most 128.
    std::vector<std::uint8_t> runLength;
    std::vector<WordAction> action;
};

bool sameWord(const std::uint8_t* a, const std::uint8_t* b, std::int32_t word) {
    return a[2 * word] == b[2 * word] && a[2 * word + 1] == b[2 * word + 1];
}

// The first and last word of the line that differ; false when all words agree
// (an odd width's last pixel lies outside the words and is handled apart).
bool findChangedWords(const std::uint8_t* previousLine, const std::uint8_t* currentLine,
                      std::int32_t words, std::int32_t& first, std::int32_t& last) {
    std::int32_t left = 0;
    while (left < words && sameWord(previousLine, currentLine, left)) ++left;
    if (left == words) return false;
    std::int32_t right = words - 1;
    while (sameWord(previousLine, currentLine, right)) --right;
    first = left;
    last = right;
    return true;
}

void findRunLengths(const std::uint8_t* currentLine, std::int32_t first, std::int32_t last,
                    LinePlan& plan) {
    plan.runLength[last] = 1;
    for (std::int32_t word = last - 1; word >= first; --word) {
        const bool continues = sameWord(currentLine, currentLine + 2, word);
        const std::int32_t run =
            continues ? std::min(plan.runLength[word + 1] + 1, kMaxRepeatWords) : 1;
        plan.runLength[word] = static_cast<std::uint8_t>(run);
    }
}

// Shortest packets for the changed span [first, last], by dynamic programming
// over the words with two states: outside a packet, or inside an open copy.
// Each word is skipped (only if unchanged), copied (2 bytes, plus a packet
// head when a new copy opens) or starts a repeat of its whole run (4 bytes).
// Copies longer than 127 words and skips longer than 127 words cost one more
// packet head each; those are rare enough to leave out of the choice.
void chooseLinePackets(const std::uint8_t* previousLine, const std::uint8_t* currentLine,
                       std::int32_t first, std::int32_t last, LinePlan& plan) {
    findRunLengths(currentLine, first, last, plan);
    std::fill(plan.costOutside.begin() + first, plan.costOutside.begin() + last + 2, kUnreached);
    std::fill(plan.costInCopy.begin() + first, plan.costInCopy.begin() + last + 2, kUnreached);
    plan.costOutside[first] = 0;

    const auto reachOutside = [&plan](std::int32_t at, std::int32_t cost, std::int32_t from,
                                      bool fromCopy) {
        if (cost < plan.costOutside[at]) {
            plan.costOutside[at] = cost;
            plan.outsideFrom[at] = from;
            plan.outsideFromCopy[at] = fromCopy;
        }
    };

    for (std::int32_t word = first; word <= last; ++word) {
        const std::int32_t outside = plan.costOutside[word];
        const std::int32_t inCopy = plan.costInCopy[word];
        const bool bestInCopy = inCopy < outside;
        const std::int32_t best = bestInCopy ? inCopy : outside;

        if (sameWord(previousLine, currentLine, word))
            reachOutside(word + 1, best, word, bestInCopy);

        const std::int32_t extendCopy = inCopy + kWordBytes;
        const std::int32_t openCopy = outside + kPacketHeadBytes + kWordBytes;
        plan.inCopyFromCopy[word + 1] = extendCopy <= openCopy;
        plan.costInCopy[word + 1] = std::min(extendCopy, openCopy);

        const std::int32_t run = plan.runLength[word];
        if (run >= 2)
            reachOutside(word + run, best + kPacketHeadBytes + kWordBytes, word, bestInCopy);
    }
}

// Walks the choices back from the end of the span and marks every word.
void markWordActions(std::int32_t first, std::int32_t last, LinePlan& plan) {
    std::int32_t word = last + 1;
    bool inCopy = plan.costInCopy[word] <= plan.costOutside[word];
    while (word > first) {
        if (inCopy) {
            plan.action[word - 1] = kCopyWord;
            inCopy = plan.inCopyFromCopy[word];
            --word;
            continue;
        }
        const std::int32_t from = plan.outsideFrom[word];
        inCopy = plan.outsideFromCopy[word];
        if (from == word - 1) {
            plan.action[from] = kSkipWord;  // a repeat always spans 2 words or more
        } else {
            plan.action[from] = kRepeatStart;
            std::fill(plan.action.begin() + from + 1, plan.action.begin() + word, kRepeatBody);
        }
        word = from;
    }
}

// Writes a packet's skip and count bytes, preceded by packets of count 0 that
// only skip when the gap is longer than one skip byte reaches.  Returns the
// number of packets written.
std::int32_t writePacketHead(BodyWriter& body, std::int32_t gapWords, std::int32_t count) {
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

// Writes the packets marked in the plan; returns how many there are.
std::int32_t writeLinePackets(BodyWriter& body, const std::uint8_t* currentLine, std::int32_t first,
                              std::int32_t last, const LinePlan& plan) {
    std::int32_t packets = 0;
    std::int32_t gapWords = first;
    std::int32_t word = first;
    while (word <= last) {
        if (plan.action[word] == kSkipWord) {
            ++gapWords;
            ++word;
        } else if (plan.action[word] == kRepeatStart) {
            const std::int32_t run = plan.runLength[word];
            packets += writePacketHead(body, gapWords, -run);
            body.putBytes(currentLine + 2 * word, kWordBytes);
            gapWords = 0;
            word += run;
        } else {
            std::int32_t copyEnd = word;
            while (copyEnd <= last && plan.action[copyEnd] == kCopyWord) ++copyEnd;
            while (word < copyEnd) {
                const std::int32_t count = std::min(copyEnd - word, kMaxCopyWords);
                packets += writePacketHead(body, gapWords, count);
                body.putBytes(currentLine + 2 * word, static_cast<std::size_t>(count) * kWordBytes);
                gapWords = 0;
                word += count;
            }
        }
    }
    return packets;
}

// Line skip opcodes: each moves down at most 16384 lines.
void writeLineSkip(BodyWriter& body, std::int32_t lines) {
    while (lines > 0) {
        const std::int32_t step = std::min(lines, kMaxSkipLines);
        body.putWord(static_cast<std::uint16_t>(-step));
        lines -= step;
    }
}

// Codes one line that differs: its opcodes, then its packets.  Returns false
// when the line needs more packets than the count word holds.
bool writeChangedLine(BodyWriter& body, const std::uint8_t* previousLine,
                      const std::uint8_t* currentLine, std::int32_t width, LinePlan& plan) {
    const std::int32_t words = width / 2;
    if (width % 2 != 0 && previousLine[width - 1] != currentLine[width - 1]) {
        body.putWord(static_cast<std::uint16_t>(kLastPixelOpcode | currentLine[width - 1]));
    }
    const std::size_t countAt = body.length();
    body.putWord(0);
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int32_t packets = 0;
    if (findChangedWords(previousLine, currentLine, words, first, last)) {
        chooseLinePackets(previousLine, currentLine, first, last, plan);
        markWordActions(first, last, plan);
        packets = writeLinePackets(body, currentLine, first, last, plan);
    }
    if (packets > kMaxLinePackets) return false;
    body.patchWord(countAt, static_cast<std::uint16_t>(packets));
    return true;
}

}  // namespace

std::int32_t encodeDeltaFlc(const std::uint8_t* previous, const std::uint8_t* current,
                            std::int32_t width, std::int32_t height, std::uint8_t* output,
                            std::size_t outputLength) {
    const std::size_t capacity =
        std::min(outputLength, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    BodyWriter body(output, capacity);
    body.putWord(0);  // number of coded lines, filled in at the end
    if (width <= 0 || height <= 0) return body.overflowed() ? -1 : 2;

    LinePlan plan(width / 2);
    std::int32_t codedLines = 0;
    std::int32_t nextLine = 0;  // the line the decoder stands on
    for (std::int32_t line = 0; line < height; ++line) {
        const std::size_t offset = static_cast<std::size_t>(line) * static_cast<std::size_t>(width);
        const std::uint8_t* previousLine = previous + offset;
        const std::uint8_t* currentLine = current + offset;
        if (std::memcmp(previousLine, currentLine, static_cast<std::size_t>(width)) == 0) continue;

        writeLineSkip(body, line - nextLine);
        if (!writeChangedLine(body, previousLine, currentLine, width, plan)) return -1;
        if (body.overflowed()) return -1;
        ++codedLines;
        nextLine = line + 1;
    }
    if (codedLines > kMaxCodedLines) return -1;
    body.patchWord(0, static_cast<std::uint16_t>(codedLines));
    return body.overflowed() ? -1 : static_cast<std::int32_t>(body.length());
}

}  // namespace reelpack
