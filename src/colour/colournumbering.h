// Numbering a frame's colours: each distinct colour of a stretch of pixels
// gets the number of its place in the order the colours first appear (0,
// 1, 2, ...), and every pixel the number of its colour, 16 bits a pixel.
//
// "-best" builds each frame's palette from the list of its distinct colours
// and then shows every pixel as its colour's nearest entry: with the pixels
// numbered, that entry is found once per distinct colour instead of once
// per change of colour along the rows.  A frame can be numbered in two
// stretches at once, one per thread, and the two lists joined afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reelpack {

class ColourNumbering {
public:
    // The most colours one numbering holds: numbers are 16 bits.
    static constexpr std::size_t kMostColours = 65535;

    // Numbers pixels firstPixel .. endPixel - 1 of a walk over rgb (three
    // bytes blue, green, red at each pixel, step bytes from one pixel to
    // the next; the caller has checked that every pixel lies inside rgb),
    // writing pixel i's number to numbers[i - firstPixel].  False when the
    // pixels hold more than kMostColours colours (numbers and colours are
    // then incomplete).  Starts from an empty list and table.
    bool number(const std::uint8_t* rgb, std::size_t rgbLength, std::size_t step, std::size_t firstPixel,
                std::size_t endPixel, std::uint16_t* numbers);

    // The colours numbered, 0xRRGGBB, in the order they first appeared.
    std::vector<std::uint32_t>& colours() { return colours_; }

    // The number of a colour numbered, or -1 when it is not in the list.
    // Valid until the next number().
    std::int32_t find(std::uint32_t colour) const;

private:
    template <std::size_t FixedStep>
    bool numberStretch(const std::uint8_t* rgb, std::size_t rgbLength, std::size_t step, std::size_t firstPixel,
                       std::size_t endPixel, std::uint16_t* numbers);
    // The number of a colour, listing it when new; -1 when the list is full.
    std::int32_t numberOf(std::uint32_t colour);
    // Lists a new colour, its number held in freeSlot; -1 when the list is full.
    std::int32_t listColour(std::uint32_t colour, std::size_t freeSlot);
    std::size_t slotOf(std::uint32_t colour) const;
    void put(std::uint32_t colour, std::size_t number);
    void grow();

    // Open addressing: a slot holds number + 1 (whose colour is
    // colours_[number]), 0 when free.  16 bits a slot keep the table small
    // (64 KB for the 6,000 colours of a detailed frame, where slots holding
    // the colour too took 128 KB half full), so that it can be kept at most
    // a quarter full, which keeps runs of taken slots short.  A power of two
    // of slots.
    std::vector<std::uint16_t> table_;
    unsigned tableBits_ = 0;
    std::vector<std::uint32_t> colours_;
};

}  // namespace reelpack
