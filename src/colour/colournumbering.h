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

// Aligned to a cache line of its own: two threads number at once, each
// growing its own list, and with the two lists' ends in one line every new
// colour of one thread stalled the other (the two halves of a frame took
// 40 % longer side by side than one after the other).
class alignas(64) ColourNumbering {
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
    // The number of a colour not found in its home slot, listing it when
    // new; -1 when the list is full.
    std::int32_t numberAwayFromHome(std::uint32_t colour, std::size_t home);
    // Lists a new colour, its number held in freeSlot; -1 when the list is full.
    std::int32_t listColour(std::uint32_t colour, std::size_t freeSlot);
    std::size_t slotOf(std::uint32_t colour) const;
    bool current(std::uint32_t slot) const;  // taken by this numbering
    void fillSlot(std::size_t slot, std::size_t number);  // with this numbering's tag
    void put(std::uint32_t colour, std::size_t number);   // in the first free slot from its home
    void grow();

    // Open addressing, by a hash of the colour.  A slot of 32 bits holds a
    // colour's number and the tag of the numbering that wrote it: slots of
    // another tag are free, so a new numbering need not clear the table.
    // Tag 0 is never a numbering's.  A look takes the slot of this tag whose
    // number lists the colour.  A power of two of slots, kept at most a
    // quarter full (half, when large), which keeps runs of taken slots short.
    //
    // Measured on the mandelbrot movie with -best: slots of 16 bits, the
    // table cleared for every frame, took 7 % longer; 8-byte slots holding
    // the colour too were 5 % faster, but took twice the memory, with which
    // a detailed 640 x 480 frame passed 12 bytes a pixel and 8 MiB; 8 bits
    // of the colour's hash kept in the slot, to pass over other colours
    // without reading the list, were 1-3 % slower.
    std::vector<std::uint32_t> table_;
    unsigned tableBits_ = 0;
    std::uint32_t tag_ = 0;  // this numbering's, 1 to 255
    std::vector<std::uint32_t> colours_;
};

}  // namespace reelpack
