// The mix search: for ordered dithering onto any palette, the two entries
// whose pattern shows a colour best, kept per colour in a cache.
//
// A colour is shown by its nearest entry (NearestEntry) and, in some share
// of the pixels, a second entry: the one whose mix with the first brings
// the average nearest the colour, counting the pattern's own noise against
// it (PatternNoise; see findMix in the source for the search).  A MixSearch
// holds the NearestEntry of its palette, and answers its lookups too, so
// that a dithering stage needs one object for both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/nearestentry.h"
#include "colour/palette.h"

namespace reelpack {

class MixSearch {
public:
    // An all-black palette until setPalette.
    MixSearch();
    // slotBits sets the mix cache's size: 1 << slotBits colours.
    explicit MixSearch(const Palette& palette, const EntryMask& usable = EntryMask().set(),
                       int slotBits = kMixSlotBits);

    // Takes a new palette; the entries and mixes found for the previous one
    // are dropped.  Only usable entries are near or far entries of a mix.
    void setPalette(const Palette& palette, const EntryMask& usable = EntryMask().set());
    const Palette& palette() const { return nearest_.palette(); }

    // The nearest-entry search the mixes start from.
    NearestEntry& nearest() { return nearest_; }
    std::uint8_t entryOf(std::uint32_t colour) { return nearest_.entryOf(colour); }
    void convertRow(const std::uint8_t* bgr, std::uint8_t* indexes, std::size_t count) {
        nearest_.convertRow(bgr, indexes, count);
    }

    // The two entries whose pattern shows colour best: near is the nearest
    // entry; far the entry that, mixed with near in the share mix / 64 (0 to
    // 64) of the pixels, brings the average nearest the colour.  A colour
    // within kUnmixedReach (squared distance) of its nearest entry gets a
    // mix only from an entry exactly as near (see kEvenShare), and then tied
    // is set; such a colour without one, or any colour that no mix brings
    // nearer, gets mix 0 and far == near.
    struct Mix {
        std::uint8_t near = 0, far = 0, mix = 0;
        bool tied = false;
        friend bool operator==(const Mix&, const Mix&) = default;
    };
    // A colour at most a level from its entry on each channel is shown by
    // the entry alone: no pattern of 8-bit pixels shows it closer by more
    // than its own speckle takes away.  (On a smooth ramp with entries a
    // level or two apart, patterns there left the picture farther from the
    // source, blurred or not.)  Save one: where another entry b is exactly
    // as near as a, half of each (kEvenShare, the checkerboard of the Bayer
    // tile) leaves every pixel as near as a alone would, while their average
    // lies |b - a|^2 / 4 nearer; of several such b, the one farthest from a
    // (whose middle lies nearest), then the lowest index.  As no pixel moves
    // farther from its colour, the pattern of a tied mix may be drawn where
    // other patterns are not (on an edge), and mixOrNear gives it even when
    // no mix is needed.
    static constexpr std::int32_t kUnmixedReach = 3;
    static constexpr std::uint8_t kEvenShare = 32;
    // Kept per colour in a cache of kMixSlots (unless told otherwise), made on the first call.
    Mix mixOf(std::uint32_t colour) { return mixOrNear(colour, true); }
    // The nearest entry, as entryOf gives it, kept in the same cache: where
    // a colour's pixels need no mix, the search of a cell with many
    // candidates is not measured again for every pixel of the colour.
    std::uint8_t nearOf(std::uint32_t colour) { return mixOrNear(colour, false).near; }
    // mixOf where mixNeeded; otherwise near and tied are sure to be right,
    // and the whole mix where tied is set (far and mix are the colour's if its
    // mix is known already, anything if not), and no mix is searched for but
    // a tied one.  For a row whose pixels need one or the other, with one
    // lookup and no branch on which.
    Mix mixOrNear(std::uint32_t colour, bool mixNeeded) {
        colour &= 0xFFFFFFu;
        if (mixSlots_.empty()) return missedMix(colour, mixNeeded);
        const std::uint64_t word = mixSlots_[mixSlotOf(colour)];
        const auto held = static_cast<std::uint32_t>(word >> 32);
        const std::uint32_t unneeded = mixNeeded ? 0 : kMixKnown;
        if ((held | unneeded) != (colour | kNearKnown | kMixKnown)) return missedMix(colour, mixNeeded);
        return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word >> 16), ((word >> 24) & 1) != 0};
    }
    // Sorts every entry's neighbours now, and lets other, a search of the
    // same palette and usable entries, read them from here on instead of
    // keeping its own: neither changes them again (until a setPalette,
    // which gives the search that takes it neighbours of its own).
    void shareNeighbours(MixSearch& other);

    static constexpr int kMixSlotBits = 16;
    static constexpr std::size_t kMixSlots = std::size_t{1} << kMixSlotBits;
    // The slot bits of each of two searches that work beside each other (one
    // a thread): their two caches together the size of one.
    static constexpr int kSharedMixSlotBits = kMixSlotBits - 1;

private:
    static constexpr std::uint32_t kNearKnown = 1u << 24;
    static constexpr std::uint32_t kMixKnown = 1u << 25;

    Mix missedMix(std::uint32_t colour, bool mixNeeded);
    Mix findMix(std::uint32_t colour, std::uint8_t near);
    Mix tiedMix(std::uint32_t colour, std::uint8_t near, std::int32_t alone);
    std::int32_t distanceTo(std::uint32_t colour, std::uint8_t entry) const;
    void sortNeighbours(std::size_t from);
    // The colour's slot in the mix cache.
    std::size_t mixSlotOf(std::uint32_t colour) const { return (colour * 2654435769u) >> slotShift_; }

    NearestEntry nearest_;
    int slotShift_ = 32 - kMixSlotBits;  // 32 less the cache's bits
    // The mix cache: 0 (empty), or the colour with kNearKnown set in the
    // high half and near in the low byte; with kMixKnown set too, mix and far
    // are in the bytes above near, and tied in bit 24.  A colour within
    // kUnmixedReach of its entry is always kept with its mix (it costs a
    // short walk), so that a word without kMixKnown is never a tied one.
    std::vector<std::uint64_t> mixSlots_;
    // Each live entry's neighbours (live places, NearestEntry::LiveEntries)
    // from the nearest band of squared distances to the farthest, 256 places
    // an entry, and its bands: nearest squared distance << 8 | end of the
    // band in the order.  Made for an entry the first time it is a colour's
    // nearest, after each setPalette.  They depend on the palette alone:
    // searches of the same palette may share them (shareNeighbours).
    static constexpr std::size_t kSpanBands = 68;  // squared distances up to 3 x 255^2
    // The neighbours' differences b - a in the same order, red, green and
    // blue, kDiffStride places each (padded past the last with 0), for
    // screening eight at a time.
    static constexpr std::size_t kDiffStride = 264;
    struct Neighbours {
        std::vector<std::uint8_t> order;
        std::vector<std::uint32_t> bands;
        std::vector<std::int16_t> diffs;
        std::array<std::uint8_t, 256> bandCount{};
        std::array<std::uint8_t, 256> sorted{};
    };
    std::shared_ptr<Neighbours> neighbours_ = std::make_shared<Neighbours>();
};

}  // namespace reelpack
