// The BYTE_RUN encoder of "-delta" files: each line's runs put in repeats
// or literals as costs least, lines of over 255 packets merged toward 255,
// and a bound that gives up early on a body that cannot fit.
#include "flc/byterun.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "flc/byterunleast.h"
#include "flc/runmask.h"

namespace reelpack {

namespace {

constexpr std::int32_t kMaxRepeat = 127;   // count byte 127
// Count byte -127: a literal of 128 pixels (count byte -128) is what
// readers that negate the count in a signed byte cannot read (GStreamer's
// flxdec refuses the whole chunk).
constexpr std::int32_t kMaxLiteral = 127;
constexpr std::int32_t kMaxCountedPackets = 255;
constexpr std::size_t kLeastBody = 4;  // with its 6-byte header, a chunk of 10
// The widest line whose packets the count byte can still count: 255
// packets of 127 pixels.
constexpr std::int32_t kWidestCountedLine = kMaxCountedPackets * kMaxLiteral;

// The longest coded line: count byte, the pixels, a head per 127 pixels.
std::size_t lineBound(std::int32_t width) {
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0));
    return 1 + pixels + (pixels + kMaxLiteral - 1) / kMaxLiteral;
}

// ---- the usual coding: run by run ----

// Writes a line's packets as its runs of equal pixels come in, left to
// right.  A repeat costs 2 bytes; pixels in a literal cost a byte each, and
// each literal a head byte.  A run gets a repeat of its own when that costs
// less than putting its pixels in a literal with its neighbours:
//   - with literal pixels on both sides, the repeat also cuts the literal in
//     two, which costs a second head: worth it from 4 pixels on;
//   - with literal pixels on one side only: from 3 pixels on;
//   - with none (repeats or the line's ends on both sides), the pixels would
//     need a literal of their own, head and all: from 1 pixel on.
// Ties beside a literal go to the literal, which keeps the packets fewer (a
// lone pixel takes a repeat, as long as a literal of its own).  Whether
// literal pixels follow is guessed from the next run: one of 1 or 2 pixels
// is taken to go into a literal, a longer one not; a wrong guess costs a
// byte.  So each run is placed once the run after it is known.
//
// No line comes out longer than lineBound: a repeat of 1 or 2 pixels costs
// at most one byte more than its pixels, but only stands where a run of 3
// or more follows (or the line ends), whose repeat costs at least one byte
// less than its pixels; and a literal that a repeat follows was cut there
// by a run of 3 or more as well.  What is left over is one head per 127
// literal pixels and one byte at the line's end.
class GreedyLine {
public:
    GreedyLine(const std::uint8_t* line, std::uint8_t* packets) : line_(line), out_(packets) {}

    // The next run of the line: `length` pixels equal to line[start].
    void runFound(std::int32_t start, std::int32_t length) {
        if (heldLength_ > 0) place(heldStart_, heldLength_, length);
        heldStart_ = start;
        heldLength_ = length;
    }

    // Places the last run and closes the line of `width` pixels; returns
    // where its packets end.
    std::uint8_t* finish(std::int32_t width) {
        if (heldLength_ > 0) place(heldStart_, heldLength_, 0);
        closeLiteral(width);
        return out_;
    }

    std::int32_t packets() const { return packets_; }

private:
    // nextLength is 0 at the line's end.
    void place(std::int32_t start, std::int32_t length, std::int32_t nextLength) {
        if (length > kMaxRepeat) {
            // Far longer than any literal neighbour is worth: repeats of 127,
            // and what is left placed like a run of its own.
            closeLiteral(start);
            while (length > kMaxRepeat) {
                putRepeat(start, kMaxRepeat);
                start += kMaxRepeat;
                length -= kMaxRepeat;
            }
        }
        const bool literalBefore = literalStart_ >= 0;
        const bool literalAfter = nextLength > 0 && nextLength < 3;
        const std::int32_t worthFrom = literalBefore ? (literalAfter ? 4 : 3) : (literalAfter ? 3 : 1);
        if (length >= worthFrom) {
            closeLiteral(start);
            putRepeat(start, length);
        } else if (!literalBefore) {
            literalStart_ = start;
        }
    }

    void putRepeat(std::int32_t start, std::int32_t length) {
        out_[0] = static_cast<std::uint8_t>(length);
        out_[1] = line_[start];
        out_ += 2;
        ++packets_;
    }

    // Writes the open literal, which ends before pixel `end`, in pieces of
    // 128 pixels at most.
    void closeLiteral(std::int32_t end) {
        if (literalStart_ < 0) return;
        for (std::int32_t start = literalStart_; start < end;) {
            const std::int32_t length = std::min(end - start, kMaxLiteral);
            *out_++ = static_cast<std::uint8_t>(-length);
            std::memcpy(out_, line_ + start, static_cast<std::size_t>(length));
            out_ += length;
            start += length;
            ++packets_;
        }
        literalStart_ = -1;
    }

    const std::uint8_t* line_;
    std::uint8_t* out_;
    std::int32_t packets_ = 0;
    std::int32_t literalStart_ = -1;  // first pixel of the open literal
    std::int32_t heldStart_ = 0;      // the run not yet placed
    std::int32_t heldLength_ = 0;
};

// Hands the runs of a line of width >= 1 to the writer, left to right.
void findRuns(const std::uint8_t* line, std::int32_t width, GreedyLine& writer) {
    using runmask::changeMask;
    using runmask::kBlock;
    std::int32_t runStart = 0;
    const auto closeRunsIn = [&](std::uint32_t mask, std::int32_t base) {
        for (; mask != 0; mask &= mask - 1) {
            const std::int32_t next = base + std::countr_zero(mask);
            writer.runFound(runStart, next - runStart);
            runStart = next;
        }
    };
    std::int32_t x = 1;
    for (; x + kBlock <= width; x += kBlock) closeRunsIn(changeMask(line + x), x);
    if (x < width) {
        if (width > kBlock) {
            // The last block ends at the line's end and overlaps the one
            // before; the bits of columns already done are shifted out.
            const std::int32_t base = width - kBlock;
            closeRunsIn(changeMask(line + base) >> (x - base), x);
        } else {
            for (; x < width; ++x) {
                if (line[x] != line[x - 1]) closeRunsIn(1, x);
            }
        }
    }
    writer.runFound(runStart, width - runStart);
}

// ---- a bound, to give up early ----

// True when no coding of the picture fits in `capacity` bytes: the least
// length of its lines so far passes it (then so does their sum over all of
// them, as no line takes less than 2 bytes).
bool surelyLonger(const std::uint8_t* picture, std::int32_t width, std::int32_t height, std::size_t capacity) {
    const auto room = static_cast<std::int64_t>(capacity);
    std::int64_t least = 0;
    for (std::int32_t y = 0; y < height && least <= room; ++y) {
        least += leastLineLength(picture + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width);
    }
    return least > room;
}

// ---- lines of more than 255 packets ----

// One packet of a line: pixels [start, start + length), repeated from the
// first or as they stand.
struct Packet {
    std::int32_t start;
    std::int32_t length;
    bool repeat;
};

std::int64_t bytesOf(const Packet& packet) { return packet.repeat ? 2 : 1 + packet.length; }

// Two neighbouring packets that may become one literal, and what that costs
// (in bytes, often negative); `versions` tell a pair that still stands from
// one that an earlier merge has changed.
struct MergeCandidate {
    std::int64_t extraBytes;
    std::int32_t left;
    std::int32_t right;
    std::uint32_t leftVersion;
    std::uint32_t rightVersion;
    // The heap's order: cheapest first, then leftmost.
    bool operator<(const MergeCandidate& other) const {
        if (extraBytes != other.extraBytes) return extraBytes > other.extraBytes;
        return left > other.left;
    }
};

// The working memory of the codings below, for lines of one width; made the
// first time a line needs it.
struct PacketChoice {
    void makeFor(std::int32_t width) {
        if (!cost.empty()) return;
        const std::size_t entries = static_cast<std::size_t>(width) + 1;
        cost.resize(entries);
        from.resize(entries);
        byRepeat.resize(entries);
        window.resize(entries);
        packets.resize(entries);
        next.resize(entries);
        previous.resize(entries);
        versions.resize(entries);
        candidates.reserve(3 * entries);
    }

    // Per pixel boundary i (0..width): the least cost of coding pixels
    // [0, i), where the packet that ends at i starts, and whether it is a
    // repeat.
    std::vector<std::int64_t> cost;
    std::vector<std::int32_t> from;
    std::vector<std::uint8_t> byRepeat;
    // Literal starts still in reach, cheapest first (a monotone queue).
    std::vector<std::int32_t> window;
    // The chosen packets, left to right.
    std::vector<Packet> packets;
    // While merging: the packets still standing as a linked list, and a heap
    // of the merges on offer.
    std::vector<std::int32_t> next;
    std::vector<std::int32_t> previous;
    std::vector<std::uint32_t> versions;
    std::vector<MergeCandidate> candidates;
};

// The line's packets of the least cost, where a packet costs its bytes plus
// `price`; leaves them in choice.packets and returns how many there are.
// Dynamic programming over the pixel boundaries: the packet that ends at
// boundary i is a repeat of the run that pixel i - 1 belongs to, or a literal
// of 1 to 127 pixels.  The least cost never falls from one boundary to the
// next (dropping a line's last pixel never costs more), so a repeat is best
// started as far back as its run and the 127-pixel limit allow; the best
// literal start is kept in a queue ordered by cost[j] - j.
std::int32_t choosePackets(const std::uint8_t* line, std::int32_t width, std::int64_t price,
                           PacketChoice& choice) {
    std::int64_t* cost = choice.cost.data();
    std::int32_t* window = choice.window.data();
    std::int32_t head = 0;
    std::int32_t tail = 0;
    std::int32_t runStart = 0;
    cost[0] = 0;
    for (std::int32_t i = 1; i <= width; ++i) {
        const std::int32_t newStart = i - 1;
        while (tail > head && cost[window[tail - 1]] - window[tail - 1] >= cost[newStart] - newStart) --tail;
        window[tail++] = newStart;
        while (window[head] < i - kMaxLiteral) ++head;
        if (i >= 2 && line[i - 1] != line[i - 2]) runStart = i - 1;

        const std::int32_t repeatStart = std::max(runStart, i - kMaxRepeat);
        const std::int64_t repeatCost = cost[repeatStart] + 2 + price;
        const std::int32_t literalStart = window[head];
        const std::int64_t literalCost = cost[literalStart] + (i - literalStart) + 1 + price;
        const bool repeat = repeatCost <= literalCost;
        cost[i] = repeat ? repeatCost : literalCost;
        choice.from[static_cast<std::size_t>(i)] = repeat ? repeatStart : literalStart;
        choice.byRepeat[static_cast<std::size_t>(i)] = repeat;
    }
    std::int32_t count = 0;
    for (std::int32_t end = width; end > 0; end = choice.from[static_cast<std::size_t>(end)]) ++count;
    std::int32_t k = count;
    for (std::int32_t end = width; end > 0; end = choice.from[static_cast<std::size_t>(end)]) {
        const std::int32_t start = choice.from[static_cast<std::size_t>(end)];
        choice.packets[static_cast<std::size_t>(--k)] = {start, end - start, choice.byRepeat[static_cast<std::size_t>(end)] != 0};
    }
    return count;
}

void offerMerge(PacketChoice& choice, std::int32_t left, std::int32_t right) {
    if (left < 0 || right < 0) return;
    const Packet& a = choice.packets[static_cast<std::size_t>(left)];
    const Packet& b = choice.packets[static_cast<std::size_t>(right)];
    const std::int32_t length = a.length + b.length;
    if (length > kMaxLiteral) return;
    choice.candidates.push_back({1 + length - bytesOf(a) - bytesOf(b), left, right,
                                 choice.versions[static_cast<std::size_t>(left)],
                                 choice.versions[static_cast<std::size_t>(right)]});
    std::push_heap(choice.candidates.begin(), choice.candidates.end());
}

// Merges the cheapest neighbouring packets into literals, one pair at a
// time, until `count` packets are down to 255; returns how many are left
// (more than 255 when no neighbours fit one literal any more).  Starting
// from the fewest bytes, a line just over the limit gives up only the bytes
// of a merge or two.
std::int32_t mergePackets(std::int32_t count, PacketChoice& choice) {
    for (std::int32_t k = 0; k < count; ++k) {
        const auto at = static_cast<std::size_t>(k);
        choice.next[at] = k + 1 < count ? k + 1 : -1;
        choice.previous[at] = k - 1;
        choice.versions[at] = 0;
    }
    choice.candidates.clear();
    for (std::int32_t k = 0; k + 1 < count; ++k) offerMerge(choice, k, k + 1);
    std::int32_t standing = count;
    while (standing > kMaxCountedPackets && !choice.candidates.empty()) {
        std::pop_heap(choice.candidates.begin(), choice.candidates.end());
        const MergeCandidate merge = choice.candidates.back();
        choice.candidates.pop_back();
        const auto left = static_cast<std::size_t>(merge.left);
        const auto right = static_cast<std::size_t>(merge.right);
        if (choice.versions[left] != merge.leftVersion || choice.versions[right] != merge.rightVersion) continue;
        // The right packet joins the left one, which becomes a literal.
        Packet& merged = choice.packets[left];
        merged.length += choice.packets[right].length;
        merged.repeat = false;
        ++choice.versions[left];
        ++choice.versions[right];  // gone: every pair with it is stale
        choice.next[left] = choice.next[right];
        if (choice.next[right] >= 0) choice.previous[static_cast<std::size_t>(choice.next[right])] = merge.left;
        --standing;
        offerMerge(choice, choice.previous[left], merge.left);
        offerMerge(choice, merge.left, choice.next[left]);
    }
    // The packets still standing, left to right, to the front of the list.
    std::int32_t kept = 0;
    for (std::int32_t k = 0; k >= 0; k = choice.next[static_cast<std::size_t>(k)]) {
        choice.packets[static_cast<std::size_t>(kept++)] = choice.packets[static_cast<std::size_t>(k)];
    }
    return kept;
}

std::int64_t bytesOf(const PacketChoice& choice, std::int32_t count) {
    std::int64_t bytes = 0;
    for (std::int32_t k = 0; k < count; ++k) bytes += bytesOf(choice.packets[static_cast<std::size_t>(k)]);
    return bytes;
}

// Codes a line that the usual coding gives more than 255 packets with 255 at
// most.  First the coding of the fewest bytes; when that has too many
// packets, its cheapest neighbours are merged into literals until it fits.
// When merging cannot get there, or ends longer than the literal coding of
// the whole line, the line takes the fewest bytes among the codings with the
// fewest packets: every packet is charged a price above any difference two
// codings of the line can make in bytes (twice the width), which puts the
// packet count first; then the price is lowered (by bisection) as far as the
// packets still fit.  The fewest packets, one literal per 128 pixels, are
// 255 at most for the lines this is used on.  Returns where the packets end.
std::uint8_t* writeFewerPackets(const std::uint8_t* line, std::int32_t width, std::uint8_t* out,
                                PacketChoice& choice, std::int32_t& packets) {
    choice.makeFor(width);
    std::int32_t count = choosePackets(line, width, 0, choice);
    if (count > kMaxCountedPackets) count = mergePackets(count, choice);
    const std::int64_t literalBytes = width + (width + kMaxLiteral - 1) / kMaxLiteral;
    if (count > kMaxCountedPackets || bytesOf(choice, count) > literalBytes) {
        std::int64_t tooLow = 0;
        std::int64_t enough = 2 * static_cast<std::int64_t>(width) + 2;
        while (enough - tooLow > 1) {
            const std::int64_t price = tooLow + (enough - tooLow) / 2;
            if (choosePackets(line, width, price, choice) <= kMaxCountedPackets) {
                enough = price;
            } else {
                tooLow = price;
            }
        }
        count = choosePackets(line, width, enough, choice);
    }
    for (std::int32_t k = 0; k < count; ++k) {
        const Packet& packet = choice.packets[static_cast<std::size_t>(k)];
        if (packet.repeat) {
            out[0] = static_cast<std::uint8_t>(packet.length);
            out[1] = line[packet.start];
            out += 2;
        } else {
            *out++ = static_cast<std::uint8_t>(-packet.length);
            std::memcpy(out, line + packet.start, static_cast<std::size_t>(packet.length));
            out += packet.length;
        }
    }
    packets = count;
    return out;
}

// Codes one line of width >= 1 at `target`: count byte and packets; returns
// its length, lineBound(width) at most.
std::size_t codeLine(const std::uint8_t* line, std::int32_t width, std::uint8_t* target,
                     PacketChoice& choice) {
    GreedyLine writer(line, target + 1);
    findRuns(line, width, writer);
    std::uint8_t* end = writer.finish(width);
    std::int32_t packets = writer.packets();
    if (packets > kMaxCountedPackets && width <= kWidestCountedLine) {
        end = writeFewerPackets(line, width, target + 1, choice, packets);
    }
    target[0] = static_cast<std::uint8_t>(packets <= kMaxCountedPackets ? packets : 0);
    return static_cast<std::size_t>(end - target);
}

// A body of 3 bytes makes a chunk of 9, and some players read at least 10
// bytes of every chunk.  Only a picture of one line coded as one repeat is
// that short; it is coded in two packets instead: a literal of its pixels
// when it has 2 (4 bytes), else a repeat of all but one pixel and a repeat
// of one (5 bytes).  Both stay within the bound.  (A picture of one pixel
// has no coding of 4 bytes.)
std::int32_t widenShortLine(std::uint8_t* output, std::size_t capacity) {
    const std::int32_t width = output[1];
    const std::uint8_t value = output[2];
    const std::size_t length = width == 2 ? 4 : 5;
    if (length > capacity) return -1;
    output[0] = width == 2 ? 1 : 2;
    if (width == 2) {
        output[1] = static_cast<std::uint8_t>(-2);
        output[3] = value;
    } else {
        output[1] = static_cast<std::uint8_t>(width - 1);
        output[3] = 1;
        output[4] = value;
    }
    return static_cast<std::int32_t>(length);
}

}  // namespace

// The encoder's memory for pictures of one width.
struct ByteRunEncoder::Scratch {
    explicit Scratch(std::int32_t lineWidth) : width(lineWidth), lineBuffer(lineBound(lineWidth)) {}
    std::int32_t width;
    std::vector<std::uint8_t> lineBuffer;  // a line coded aside, when the output may be too short
    PacketChoice choice;
};

std::size_t byteRunBodyBound(std::int32_t width, std::int32_t height) {
    return lineBound(width) * static_cast<std::size_t>(std::max(height, 0));
}

ByteRunEncoder::ByteRunEncoder() = default;
ByteRunEncoder::~ByteRunEncoder() = default;
ByteRunEncoder::ByteRunEncoder(ByteRunEncoder&&) noexcept = default;
ByteRunEncoder& ByteRunEncoder::operator=(ByteRunEncoder&&) noexcept = default;

std::int32_t ByteRunEncoder::encode(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                                    std::uint8_t* output, std::size_t outputLength, std::int64_t knownLeast) {
    if (height <= 0) return 0;
    const std::size_t capacity =
        std::min(outputLength, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    const std::size_t lines = static_cast<std::size_t>(height);
    if (width <= 0) {
        if (lines > capacity) return -1;
        std::memset(output, 0, lines);
        return height;
    }
    if (!scratch_ || scratch_->width != width) scratch_ = std::make_unique<Scratch>(width);
    const std::size_t longestLine = lineBound(width);
    // Offered less than the longest body (to find out whether it is shorter
    // than another), the encoder first counts the picture's runs, which is
    // much quicker than coding it, and stops when they need more.
    if (knownLeast >= 0) {
        if (knownLeast > static_cast<std::int64_t>(capacity)) return -1;
    } else if (capacity < longestLine * lines && surelyLonger(picture, width, height, capacity)) {
        return -1;
    }
    std::size_t at = 0;
    for (std::size_t y = 0; y < lines; ++y) {
        const std::uint8_t* line = picture + y * static_cast<std::size_t>(width);
        // Lines are coded in place while the output has room for the longest
        // one; near its end, aside first.
        if (capacity - at >= longestLine) {
            at += codeLine(line, width, output + at, scratch_->choice);
            continue;
        }
        const std::size_t length = codeLine(line, width, scratch_->lineBuffer.data(), scratch_->choice);
        if (length > capacity - at) return -1;
        std::memcpy(output + at, scratch_->lineBuffer.data(), length);
        at += length;
    }
    if (height == 1 && at < kLeastBody && width >= 2) return widenShortLine(output, capacity);
    return static_cast<std::int32_t>(at);
}

}  // namespace reelpack
