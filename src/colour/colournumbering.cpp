// Numbering a frame's colours in the order they first appear.
#include "colour/colournumbering.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "colour/palette.h"

namespace reelpack {

namespace {

constexpr unsigned kLeastTableBits = 12;
// Up to this many slots the table is kept at most a quarter full, beyond
// it at most half full: a stretch of 64K colours then takes 512 KB rather
// than a megabyte.
constexpr std::size_t kRoomySlots = std::size_t{1} << 16;
constexpr std::uint32_t kFibonacciMultiplier = 2654435769u;  // 2^32 / golden ratio

// A slot: the numbering's tag in the top byte, the colour's number in the
// low 16 bits.
constexpr unsigned kTagShift = 24;
constexpr std::uint32_t kNumberBits = 0xFFFFu;

// A colour's hash, whose top bits are its slot.
std::uint32_t hashOf(std::uint32_t colour) { return colour * kFibonacciMultiplier; }

}  // namespace

std::size_t ColourNumbering::slotOf(std::uint32_t colour) const { return hashOf(colour) >> (32 - tableBits_); }

bool ColourNumbering::current(std::uint32_t slot) const { return slot >> kTagShift == tag_; }

void ColourNumbering::fillSlot(std::size_t slot, std::size_t number) {
    table_[slot] = tag_ << kTagShift | static_cast<std::uint32_t>(number);
}

void ColourNumbering::put(std::uint32_t colour, std::size_t number) {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = slotOf(colour);
    while (current(table_[slot])) slot = (slot + 1) & mask;
    fillSlot(slot, number);
}

// Doubles the table once it is as full as it may be and puts the colours
// back in.
void ColourNumbering::grow() {
    table_.assign(table_.size() * 2, 0);
    ++tableBits_;
    for (std::size_t number = 0; number < colours_.size(); ++number) put(colours_[number], number);
}

namespace {

// Runs of one colour: a pixel that repeats the one before it is often
// followed by more of the same (flat areas of a picture).  After a few
// repeats, kRunChunk pixels at a time are checked with one comparison of
// bytes instead of one pixel at a time.  (Not at the first repeat: in a
// detailed picture runs are short, and the test would cost more than it
// saves.)
constexpr std::size_t kRunChunk = 16;
constexpr std::size_t kRepeatsBeforeChunks = 2;

// How many of the pixels after the one at `pixel` (Step bytes apart) repeat
// its colour, counted in whole chunks and at most `most`: a chunk repeats
// the colour when each of its pixels has the bytes of the one before it.
// The last pixel compared is read as three bytes only, since its fourth may
// lie past the frame.
template <std::size_t Step>
std::size_t repeatedChunksAhead(const std::uint8_t* pixel, std::size_t most) {
    constexpr std::size_t kComparedBytes = kRunChunk * Step - (Step - 3);
    std::size_t count = 0;
    while (count + kRunChunk <= most &&
           std::memcmp(pixel + (count + 1) * Step, pixel + count * Step, kComparedBytes) == 0) {
        count += kRunChunk;
    }
    return count;
}

}  // namespace

std::int32_t ColourNumbering::numberAwayFromHome(std::uint32_t colour, std::size_t home) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = home;; slot = (slot + 1) & mask) {
        const std::uint32_t taken = table_[slot];
        if (!current(taken)) return listColour(colour, slot);
        if (colours_[taken & kNumberBits] == colour) return static_cast<std::int32_t>(taken & kNumberBits);
    }
}

std::int32_t ColourNumbering::listColour(std::uint32_t colour, std::size_t freeSlot) {
    if (colours_.size() == kMostColours) return -1;
    const std::size_t number = colours_.size();
    fillSlot(freeSlot, number);
    colours_.push_back(colour);
    const std::size_t fullness = table_.size() > kRoomySlots ? 2 : 4;
    if (fullness * colours_.size() > table_.size()) grow();
    return static_cast<std::int32_t>(number);
}

bool ColourNumbering::number(const std::uint8_t* rgb, std::size_t rgbLength, std::size_t step,
                             std::size_t firstPixel, std::size_t endPixel, std::uint16_t* numbers) {
    switch (step) {
        case 3: return numberStretch<3>(rgb, rgbLength, step, firstPixel, endPixel, numbers);
        case 4: return numberStretch<4>(rgb, rgbLength, step, firstPixel, endPixel, numbers);
        default: return numberStretch<0>(rgb, rgbLength, step, firstPixel, endPixel, numbers);
    }
}

// number() for pixels FixedStep bytes apart (3 or 4), which take runs of
// one colour a chunk at a time, or for any step (FixedStep 0), which go
// pixel by pixel.  Every pixel of the stretch but its last is followed by
// another inside the frame, so its colour is read as four bytes.
template <std::size_t FixedStep>
bool ColourNumbering::numberStretch(const std::uint8_t* rgb, std::size_t rgbLength, std::size_t step,
                                    std::size_t firstPixel, std::size_t endPixel, std::uint16_t* numbers) {
    // A new tag empties the table; once the tags run out it is cleared,
    // here, by the thread that numbers, so that the slots it will use are
    // in its own cache.
    if (table_.empty() || tag_ == 255) {
        if (table_.empty()) tableBits_ = kLeastTableBits;
        table_.assign(std::size_t{1} << tableBits_, 0);
        tag_ = 0;
    }
    ++tag_;
    colours_.clear();
    if (firstPixel >= endPixel) return true;
    const std::uint8_t* pixel = rgb + firstPixel * step;
    std::uint16_t* out = numbers;
    std::uint16_t* const last = numbers + (endPixel - 1 - firstPixel);
    // Along a row the colour often stays: only a change is looked up.
    std::uint32_t previous = 0xFFFFFFFFu;  // no colour
    std::uint16_t number = 0;
    std::size_t repeats = 0;  // of the previous colour, since it was looked up
    // Held here, and read again only when a new colour may have grown the
    // table: the numbers written could otherwise be the vector's pointers.
    const std::uint32_t* table = table_.data();
    const std::uint32_t* listed = colours_.data();
    unsigned shift = 32 - tableBits_;
    const std::uint32_t tag = tag_;
    for (;; ++out, pixel += step) {
        const std::uint32_t colour = out != last ? bgrColour(pixel, true)
                                                 : bgrColour(pixel, rgbLength - std::size_t(pixel - rgb) >= 4);
        if (colour != previous) {
            const std::size_t home = hashOf(colour) >> shift;
            const std::uint32_t taken = table[home];
            // The home slot nearly always holds the colour, so the branch is
            // foreseen and the list's load waits on nothing.  The list is
            // read only through a slot of this numbering's, whose number it
            // holds.
            if (taken >> kTagShift == tag && listed[taken & kNumberBits] == colour) [[likely]] {
                number = static_cast<std::uint16_t>(taken);
            } else {
                const std::int32_t found = numberAwayFromHome(colour, home);
                if (found < 0) return false;
                number = static_cast<std::uint16_t>(found);
                table = table_.data();
                listed = colours_.data();
                shift = 32 - tableBits_;
            }
            previous = colour;
            repeats = 0;
        } else if (FixedStep != 0 && ++repeats == kRepeatsBeforeChunks) [[unlikely]] {
            const std::size_t chunked =
                repeatedChunksAhead<FixedStep == 0 ? 3 : FixedStep>(pixel, std::size_t(last - out));
            out = std::fill_n(out, chunked, number);
            pixel += chunked * step;
            repeats = 0;
        }
        *out = number;
        if (out == last) return true;
    }
}

std::int32_t ColourNumbering::find(std::uint32_t colour) const {
    if (table_.empty()) return -1;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = slotOf(colour);; slot = (slot + 1) & mask) {
        const std::uint32_t taken = table_[slot];
        if (!current(taken)) return -1;
        if (colours_[taken & kNumberBits] == colour) return static_cast<std::int32_t>(taken & kNumberBits);
    }
}

}  // namespace reelpack
