// The entries of the colours met lately, kept in front of a nearest search.
//
// A movie's frames show the same colours again and again, in the pieces
// that move as well as in those that stay.  A colour's nearest entry is
// found once in the cells of NearestEntry, but those span a megabyte and
// more (the cells, their candidates), and a look that misses the cache
// waits for memory far longer than it measures.  So each thread keeps a
// small table of the colours it met last, by a hash of the colour, each
// slot one word: the colour in the high 24 bits, its entry in the low 8.
// The table only remembers what the search found: the entries are those of
// the search, exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/palette.h"

namespace reelpack {

class RecentEntries {
public:
    // 512 KiB a thread: on a 640 x 480 movie of ffmpeg's testsrc2, 96.6 %
    // of the looks hit (93.9 % with half as many slots, 90 % with a quarter,
    // 97.4 % with twice as many, which was slower again), and converting
    // took 2 % less time than with half as many.
    static constexpr int kSlotBits = 17;
    static constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;

    // No colour is known at first: each slot holds a colour whose hash is
    // another slot, which no look at this slot asks for (colour 0's slot is
    // 0, colour 1's the multiplier's top bits).
    RecentEntries() : slots_(kSlotCount, wordOf(0, 0)) { slots_[slotOf(0)] = wordOf(1, 0); }

    // Converts count pixels of three bytes each (blue, green, red) to
    // entries; entryOf(colour) is asked for the colours not known here.
    // Every pixel is looked up, not every run of one colour: the looks do
    // not wait on one another, where a walk by runs waits at every change
    // of colour on a branch it cannot foresee (on the 640 x 480 test movie,
    // whose runs are three pixels or so, converting took 28 ms by runs and
    // 24 ms so).
    template <typename EntryOf>
    void convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count, EntryOf entryOf) {
        if (count == 0) return;
        // Held here: the entries written, bytes, could otherwise be the
        // vector's own pointer, read again for every pixel.
        std::uint32_t* const slots = slots_.data();
        const auto entryOfSlot = [&](std::uint32_t colour) {
            std::uint32_t& slot = slots[slotOf(colour)];
            if (slot >> 8 == colour) [[likely]] return static_cast<std::uint8_t>(slot);
            const std::uint8_t entry = entryOf(colour);
            slot = wordOf(colour, entry);
            return entry;
        };
        for (std::size_t i = 0; i + 1 < count; ++i) indexes[i] = entryOfSlot(bgrColour(bgr + 3 * i, true));
        indexes[count - 1] = entryOfSlot(bgrColour(bgr + 3 * (count - 1)));
    }

private:
    static constexpr std::size_t slotOf(std::uint32_t colour) { return (colour * 2654435769u) >> (32 - kSlotBits); }
    static constexpr std::uint32_t wordOf(std::uint32_t colour, std::uint8_t entry) { return colour << 8 | entry; }

    std::vector<std::uint32_t> slots_;
};

}  // namespace reelpack
