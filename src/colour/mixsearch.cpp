// The mix search: the walk over a nearest entry's neighbours that finds a
// colour's mix, and the cache that keeps it.
#include "colour/mixsearch.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "colour/patternnoise.h"
#include "base/simd.h"

namespace reelpack {

MixSearch::MixSearch() : MixSearch(Palette{}) {}

MixSearch::MixSearch(const Palette& palette, const EntryMask& usable, int slotBits)
    : nearest_(palette, usable), slotShift_(32 - std::clamp(slotBits, 8, kMixSlotBits)) {}

void MixSearch::setPalette(const Palette& palette, const EntryMask& usable) {
    nearest_.setPalette(palette, usable);
    std::fill(mixSlots_.begin(), mixSlots_.end(), 0);
    if (neighbours_.use_count() > 1) neighbours_ = std::make_shared<Neighbours>();
    neighbours_->sorted.fill(0);
}

void MixSearch::shareNeighbours(MixSearch& other) {
    for (std::size_t from = 0; from < nearest_.liveEntries().count; ++from) {
        if (!neighbours_->sorted[from]) sortNeighbours(from);
    }
    other.neighbours_ = neighbours_;
}

namespace {

// Room left for rounding when screening: the float cost of the search is
// off by a few units in its 24th bit of |b - a|^2 + |c - a|^2, the screen's
// own float sums by less than that again.
constexpr double kScreenRoom = 1e-4;

#if defined(REELPACK_SSE2)

// The screen of eight neighbours of a, from their differences b - a (lanes
// of 16 bits): bit j set where the j-th may beat best, that is where along
// > 0 and |b - a|^2 (|b - a|^2 least - best) - along^2 is no more than
// kScreenRoom |b - a|^2 (|b - a|^2 + alone).  offRedGreen holds c - a's red
// and green as a pair of 16-bit lanes in each 32-bit lane, offBlue its blue
// and 0.
unsigned screenEight(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue,
                     __m128i offRedGreen, __m128i offBlue, std::int32_t alone, float leastNoise, float best) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue));
    const __m128 noise = _mm_set1_ps(leastNoise), bestCost = _mm_set1_ps(best);
    const __m128 room = _mm_set1_ps(static_cast<float>(kScreenRoom)), aloneF = _mm_set1_ps(static_cast<float>(alone));
    unsigned passing = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i pairs = half ? _mm_unpackhi_epi16(r, g) : _mm_unpacklo_epi16(r, g);
        const __m128i single = half ? _mm_unpackhi_epi16(b, zero) : _mm_unpacklo_epi16(b, zero);
        const __m128i spanI = _mm_add_epi32(_mm_madd_epi16(pairs, pairs), _mm_madd_epi16(single, single));
        const __m128i alongI = _mm_add_epi32(_mm_madd_epi16(pairs, offRedGreen), _mm_madd_epi16(single, offBlue));
        const __m128 span = _mm_cvtepi32_ps(spanI), along = _mm_cvtepi32_ps(alongI);
        const __m128 bound = _mm_sub_ps(_mm_mul_ps(span, _mm_sub_ps(_mm_mul_ps(span, noise), bestCost)),
                                        _mm_mul_ps(along, along));
        const __m128 bar = _mm_mul_ps(room, _mm_mul_ps(span, _mm_add_ps(span, aloneF)));
        const __m128 pass = _mm_and_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(alongI, zero)), _mm_cmple_ps(bound, bar));
        passing |= static_cast<unsigned>(_mm_movemask_ps(pass)) << (4 * half);
    }
    return passing;
}

#endif

}  // namespace

// The squared distance from colour 0xRRGGBB to an entry.
std::int32_t MixSearch::distanceTo(std::uint32_t colour, std::uint8_t entry) const {
    const Myrgb& e = nearest_.palette()[entry];
    const std::int32_t dr = static_cast<std::int32_t>(colour >> 16) - e.red,
                       dg = static_cast<std::int32_t>((colour >> 8) & 0xFF) - e.green,
                       db = static_cast<std::int32_t>(colour & 0xFF) - e.blue;
    return dr * dr + dg * dg + db * db;
}

// What mixOrNear did not find in the cache: the near entry, unless the slot
// holds it already, and the mix if needed, both then kept in the slot.
MixSearch::Mix MixSearch::missedMix(std::uint32_t colour, bool mixNeeded) {
    if (mixSlots_.empty()) mixSlots_.assign(std::size_t{1} << (32 - slotShift_), 0);  // made on the first mix asked for
    const std::size_t slot = mixSlotOf(colour);
    const std::uint64_t word = mixSlots_[slot];
    const auto held = static_cast<std::uint32_t>(word >> 32);
    const std::uint8_t near = (held & ~kMixKnown) == (colour | kNearKnown) ? static_cast<std::uint8_t>(word)
                                                                            : nearest_.entryOf(colour);
    if (!mixNeeded && distanceTo(colour, near) > kUnmixedReach) {
        mixSlots_[slot] = std::uint64_t{colour | kNearKnown} << 32 | near;
        return {near, near, 0};
    }
    const Mix found = findMix(colour, near);
    mixSlots_[slot] = std::uint64_t{colour | kNearKnown | kMixKnown} << 32 | std::uint32_t{found.tied} << 24 |
                      std::uint32_t{found.mix} << 16 | std::uint32_t{found.far} << 8 | found.near;
    return found;
}

// The pattern of two entries a (the nearest) and b, b in the share t = k / 64
// of the pixels, averages to a + t (b - a).  Its cost is the average's
// squared distance to the colour c plus the pattern's noise as the eye sees
// it, noise(k) |b - a|^2 (PatternNoise); the b and k of least cost win, if
// they beat a alone (|c - a|^2); of equals, the lower index and share.  The
// noise keeps far entries out of the mix, which would speckle a smooth area
// more than the mix gains.
//
// Only entries that can win are tried: b must lie on the colour's side of
// a (c - a).(b - a) > 0, and near enough that even the least noisy pattern
// costs less than a alone: least noise * |b - a|^2 < |c - a|^2.  For each,
// every share is weighed: cost - |c - a|^2 = |b - a|^2 (t^2 + noise(k)) -
// 2 t (c - a).(b - a) = |b - a|^2 ((t - t*)^2 + noise(k)) - ..., t* being
// (c - a).(b - a) / |b - a|^2; the share of least cost for each t* is found
// once, in PatternNoise.
//
// The entries are visited nearest to a first, by the bands of a's
// neighbours (sortNeighbours), and the walk stops at the first band that
// lies beyond PatternNoise::spanLimit of the best cost so far: no entry
// that far can beat it.  The limit shrinks as better mixes are found (it is
// worked out again between bands; within one, the last limit still holds),
// so most colours weigh a handful of entries, not all of them.  Because the
// walk is not in index order, equal costs are settled by the index
// explicitly; the mix is the one the walk over all entries in index order
// would find.
//
// Before an entry is weighed (a division and a table lookup), it is
// screened: whatever the share, the cost is at least |b - a|^2 least noise
// - along^2 / |b - a|^2 ((t - t*)^2 is never below 0), so an entry with
// along <= 0, or for which that is above the best by more than the
// rounding of the sums could hide (kScreenRoom), cannot win.
MixSearch::Mix MixSearch::findMix(std::uint32_t colour, std::uint8_t near) {
    const NearestEntry::LiveEntries& live = nearest_.liveEntries();
    const Myrgb& a = nearest_.palette()[near];
    const std::int32_t er = static_cast<std::int32_t>(colour >> 16) - a.red,
                       eg = static_cast<std::int32_t>((colour >> 8) & 0xFF) - a.green,
                       eb = static_cast<std::int32_t>(colour & 0xFF) - a.blue;
    const std::int32_t alone = er * er + eg * eg + eb * eb;
    if (alone <= kUnmixedReach) return tiedMix(colour, near, alone);
    const PatternNoise& noise = patternNoise();
    const std::size_t from = live.placeOf[near];
    if (!neighbours_->sorted[from]) sortNeighbours(from);
    const std::uint8_t* order = neighbours_->order.data() + from * 256;
    const std::uint32_t* bands = neighbours_->bands.data() + from * kSpanBands;
    const std::size_t bandCount = neighbours_->bandCount[from];
    float least = 0;  // below a alone
    std::size_t best = live.count;
    int bestShare = 0;
    std::int64_t limit = noise.spanLimit(alone, least);
    bool improved = false;  // since limit was set: it may shrink
    // Weighs the entry at live place k: the float sums of the cost are the
    // definition's, kept as they are.
    const auto weigh = [&](std::size_t k) {
        const std::int32_t dr = live.red[k] - a.red, dg = live.green[k] - a.green, db = live.blue[k] - a.blue;
        const std::int32_t span = dr * dr + dg * dg + db * db;
        const std::int32_t along = er * dr + eg * dg + eb * db;
        if (along <= 0 || span >= limit || !(static_cast<float>(span) * noise.least < static_cast<float>(alone))) {
            return;
        }
        const float alongF = static_cast<float>(along), spanF = static_cast<float>(span);
        const float target = alongF / spanF * PatternNoise::kBestSteps + 0.5f;
        const std::size_t share =
            target >= 2 * PatternNoise::kBestSteps ? 64 : noise.bestShare[static_cast<std::size_t>(target)];
        if (share == 0) return;
        const float cost = spanF * noise.squareAndNoise[share] - 2 * alongF * noise.share[share];
        if (cost < least || (cost == least && best != live.count && k < best)) {
            least = cost;
            best = k;
            bestShare = static_cast<int>(share);
            improved = true;
        }
    };
#if defined(REELPACK_SSE2)
    const std::int16_t* towardRed = neighbours_->diffs.data() + from * 3 * kDiffStride;
    const std::int16_t* towardGreen = towardRed + kDiffStride;
    const std::int16_t* towardBlue = towardGreen + kDiffStride;
    const __m128i offRedGreen = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(eg) << 16 |
                                                                         (static_cast<std::uint32_t>(er) & 0xFFFFu)));
    const __m128i offBlue = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(eb) & 0xFFFFu));
#endif
    std::size_t place = 0;
    for (std::size_t band = 0; band < bandCount; ++band) {
        if (improved) {
            limit = noise.spanLimit(alone, least);
            improved = false;
        }
        if (std::int64_t{bands[band] >> 8} >= limit) break;
        const std::size_t end = bands[band] & 0xFF;
#if defined(REELPACK_SSE2)
        // The screen below, eight entries at a time from the differences
        // kept with the order; the few that pass are weighed one by one.
        for (; place < end; place += 8) {
            unsigned passing = screenEight(towardRed + place, towardGreen + place, towardBlue + place, offRedGreen,
                                           offBlue, alone, noise.least, least);
            if (end - place < 8) passing &= (1u << (end - place)) - 1;
            for (; passing != 0; passing &= passing - 1) weigh(order[place + static_cast<std::size_t>(std::countr_zero(passing))]);
        }
        place = end;
#else
        for (; place < end; ++place) {
            const std::size_t k = order[place];
            const std::int32_t dr = live.red[k] - a.red, dg = live.green[k] - a.green, db = live.blue[k] - a.blue;
            const double span = dr * dr + dg * dg + db * db, along = er * dr + eg * dg + eb * db;
            if (along > 0 && span * (span * noise.least - least) - along * along <= kScreenRoom * span * (span + alone)) {
                weigh(k);
            }
        }
#endif
    }
    if (best == live.count) return {near, near, 0};
    return {near, live.index[best], static_cast<std::uint8_t>(bestShare)};
}

// The mix of a colour within kUnmixedReach of its nearest entry a: half of
// an entry b exactly as near, if there is one.  Such a b lies within
// 2 |c - a| of a (|b - a| <= |b - c| + |c - a|), so only a's nearest bands
// of neighbours are looked at; the farthest b wins (|c - (a + b) / 2|^2 is
// alone - |b - a|^2 / 4 for each), then the lowest index (live places are
// in index order).
MixSearch::Mix MixSearch::tiedMix(std::uint32_t colour, std::uint8_t near, std::int32_t alone) {
    if (alone == 0) return {near, near, 0};
    const NearestEntry::LiveEntries& live = nearest_.liveEntries();
    const std::size_t from = live.placeOf[near];
    if (!neighbours_->sorted[from]) sortNeighbours(from);
    const std::uint8_t* order = neighbours_->order.data() + from * 256;
    const std::uint32_t* bands = neighbours_->bands.data() + from * kSpanBands;
    const auto red = static_cast<std::int32_t>(colour >> 16);
    const auto green = static_cast<std::int32_t>((colour >> 8) & 0xFF);
    const auto blue = static_cast<std::int32_t>(colour & 0xFF);
    std::size_t best = live.count;
    std::int32_t bestSpan = 0;
    std::size_t place = 0;
    for (std::size_t band = 0; band < neighbours_->bandCount[from]; ++band) {
        if (static_cast<std::int32_t>(bands[band] >> 8) > 4 * alone) break;
        for (const std::size_t end = bands[band] & 0xFF; place < end; ++place) {
            const std::size_t k = order[place];
            const std::int32_t dr = live.red[k] - red, dg = live.green[k] - green, db = live.blue[k] - blue;
            if (dr * dr + dg * dg + db * db != alone) continue;
            const std::int32_t sr = live.red[k] - live.red[from], sg = live.green[k] - live.green[from],
                               sb = live.blue[k] - live.blue[from];
            const std::int32_t span = sr * sr + sg * sg + sb * sb;
            if (span > bestSpan || (span == bestSpan && k < best)) {
                best = k;
                bestSpan = span;
            }
        }
    }
    if (best == live.count) return {near, near, 0};
    return {near, live.index[best], kEvenShare, true};
}

namespace {

// The band of a squared distance (1 or more): four bands to each doubling,
// like a float of two mantissa bits, so a band's farthest member is at most
// a quarter farther than its nearest.
std::size_t spanBandOf(std::int32_t span) {
    const int width = std::bit_width(static_cast<std::uint32_t>(span));
    if (width <= 3) return static_cast<std::size_t>(span);
    return static_cast<std::size_t>((width - 3) * 4 + (span >> (width - 3)));
}

}  // namespace

// Sorts the other entries by their squared distance to the entry at live
// place from, coarsely: into bands (spanBandOf), nearest band first, made
// with one count and one pass.  Each band that holds entries is noted as
// its nearest member's squared distance (above 8 bits) and where it ends in
// the order (the low 8 bits: at most 255 other entries).
void MixSearch::sortNeighbours(std::size_t from) {
    const NearestEntry::LiveEntries& live = nearest_.liveEntries();
    if (neighbours_->order.empty()) {
        neighbours_->order.assign(256 * 256, 0);
        neighbours_->bands.assign(256 * kSpanBands, 0);
        neighbours_->diffs.assign(256 * 3 * kDiffStride, 0);
    }
    std::array<std::uint8_t, 256> bandOf{};
    std::array<std::uint16_t, kSpanBands> count{};
    std::array<std::int32_t, kSpanBands> nearestSpan;
    nearestSpan.fill(std::numeric_limits<std::int32_t>::max());
    for (std::size_t k = 0; k < live.count; ++k) {
        if (k == from) continue;
        const std::int32_t dr = live.red[k] - live.red[from], dg = live.green[k] - live.green[from],
                           db = live.blue[k] - live.blue[from];
        const std::int32_t span = dr * dr + dg * dg + db * db;
        const std::size_t band = spanBandOf(span);
        bandOf[k] = static_cast<std::uint8_t>(band);
        ++count[band];
        nearestSpan[band] = std::min(nearestSpan[band], span);
    }
    std::array<std::uint16_t, kSpanBands> start{};
    std::uint32_t* bands = neighbours_->bands.data() + from * kSpanBands;
    std::size_t bandCount = 0;
    std::uint16_t end = 0;
    for (std::size_t band = 0; band < kSpanBands; ++band) {
        start[band] = end;
        if (count[band] == 0) continue;
        end = static_cast<std::uint16_t>(end + count[band]);
        bands[bandCount++] = static_cast<std::uint32_t>(nearestSpan[band]) << 8 | end;
    }
    std::uint8_t* order = neighbours_->order.data() + from * 256;
    for (std::size_t k = 0; k < live.count; ++k) {
        if (k != from) order[start[bandOf[k]]++] = static_cast<std::uint8_t>(k);
    }
    std::int16_t* toward = neighbours_->diffs.data() + from * 3 * kDiffStride;
    for (std::size_t place = 0; place < kDiffStride; ++place) {
        const bool held = place + 1 < live.count;
        const std::size_t k = held ? order[place] : from;
        toward[place] = static_cast<std::int16_t>(live.red[k] - live.red[from]);
        toward[kDiffStride + place] = static_cast<std::int16_t>(live.green[k] - live.green[from]);
        toward[2 * kDiffStride + place] = static_cast<std::int16_t>(live.blue[k] - live.blue[from]);
    }
    neighbours_->bandCount[from] = static_cast<std::uint8_t>(bandCount);
    neighbours_->sorted[from] = 1;
}

}  // namespace reelpack
