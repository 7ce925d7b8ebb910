// Numbering a frame's colours in the order they first appear.
#include "colour/colournumbering.h"

#include <algorithm>
#include <bit>

#include "colour/palette.h"

namespace reelpack {

namespace {

constexpr unsigned kLeastTableBits = 12;
constexpr std::uint32_t kFibonacciMultiplier = 2654435769u;  // 2^32 / golden ratio

}  // namespace

std::size_t ColourNumbering::slotOf(std::uint32_t colour) const {
    return (colour * kFibonacciMultiplier) >> (32 - tableBits_);
}

void ColourNumbering::put(std::uint32_t colour, std::size_t number) {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = slotOf(colour);
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = (std::uint64_t{colour} + 1) << 16 | number;
}

// Doubles the table once it is half full and puts the colours back in.
void ColourNumbering::grow() {
    table_.assign(table_.size() * 2, 0);
    ++tableBits_;
    for (std::size_t number = 0; number < colours_.size(); ++number) put(colours_[number], number);
}

bool ColourNumbering::number(const std::uint8_t* rgb, std::size_t rgbLength, std::size_t step,
                             std::size_t firstPixel, std::size_t endPixel, std::uint16_t* numbers) {
    if (table_.empty()) {
        tableBits_ = kLeastTableBits;
        table_.assign(std::size_t{1} << tableBits_, 0);
    }
    colours_.clear();
    // Along a row the colour often stays: only a change is looked up.
    std::uint32_t previous = 0xFFFFFFFFu;  // no colour
    std::uint16_t number = 0;
    std::size_t offset = firstPixel * step;
    for (std::size_t i = firstPixel; i < endPixel; ++i, offset += step) {
        const std::uint32_t colour = bgrColour(rgb + offset, rgbLength - offset >= 4);
        if (colour != previous) {
            previous = colour;
            const std::uint64_t key = std::uint64_t{colour} + 1;
            const std::size_t mask = table_.size() - 1;
            for (std::size_t slot = slotOf(colour);; slot = (slot + 1) & mask) {
                const std::uint64_t held = table_[slot];
                if (held >> 16 == key) {
                    number = static_cast<std::uint16_t>(held);
                    break;
                }
                if (held == 0) {
                    if (colours_.size() == kMostColours) return false;
                    number = static_cast<std::uint16_t>(colours_.size());
                    table_[slot] = key << 16 | number;
                    colours_.push_back(colour);
                    if (2 * colours_.size() > table_.size()) grow();
                    break;
                }
            }
        }
        numbers[i - firstPixel] = number;
    }
    return true;
}

std::int32_t ColourNumbering::find(std::uint32_t colour) const {
    if (table_.empty()) return -1;
    const std::uint64_t key = std::uint64_t{colour} + 1;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = slotOf(colour);; slot = (slot + 1) & mask) {
        const std::uint64_t held = table_[slot];
        if (held >> 16 == key) return static_cast<std::int32_t>(held & 0xFFFF);
        if (held == 0) return -1;
    }
}

void ColourNumbering::clear() { std::fill(table_.begin(), table_.end(), std::uint64_t{0}); }

}  // namespace reelpack
