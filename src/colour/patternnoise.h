// How visible the pattern of two palette entries is, for ordered dithering.
//
// A colour c between entries a (its nearest) and b is shown by a pattern of
// the two, b in the share t = k / 64 of the places (k the Bayer thresholds
// below it).  Seen through the eye's blur, the pattern averages to
// a + t (b - a) and still shows some of its own speckle, noise(k) |b - a|^2.
// The mix search (MixSearch::mixOf) weighs every pair by the average's
// squared distance to c plus that noise; this file holds the noise of each
// share and the tables that make the search quick.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace reelpack {

struct PatternNoise {
    std::array<float, 65> noise{};           // noise(k), weighted
    std::array<float, 65> share{};           // t = k / 64
    std::array<float, 65> squareAndNoise{};  // t^2 + noise(k)
    float least = 0;                         // the least noise(k), k = 1 .. 63
    // The share k of least cost for a best unblurred share t* (the cost is
    // |b - a|^2 ((t - t*)^2 + noise(k)) plus what does not depend on k), for
    // t* = i / kBestSteps, i = 0 .. 2 kBestSteps; beyond, 64.
    static constexpr int kBestSteps = 256;
    std::array<std::uint8_t, 2 * kBestSteps + 1> bestShare{};

    // The least cost, below a alone, that any b at a squared distance of at
    // least r |c - a|^2 from a can reach, as a multiple of |c - a|^2, for
    // r = i / kFloorSteps, i = 0 .. kFloorReach kFloorSteps (rising with i).
    // See spanLimit.
    static constexpr int kFloorSteps = 16;
    static constexpr int kFloorReach = 128;
    std::array<double, kFloorReach * kFloorSteps + 1> costFloor{};
    // For a best cost of -step / kGainSteps |c - a|^2, the first i whose
    // costFloor lies above it.
    static constexpr std::size_t kGainSteps = 4096;
    std::array<std::uint16_t, kGainSteps + 1> firstAbove{};

    PatternNoise();

    // A squared distance from a beyond which no b beats the cost best (0 or
    // less, as the mix search weighs it in float) for a colour at the
    // squared distance alone (1 or more) from a: every b whose squared
    // distance to a is spanLimit or more costs more than best.
    // It is looked up by best / alone, rounded toward 0 to a step of
    // firstAbove, whose floor is then a little higher than best / alone or
    // equal: the limit found may be a little farther than need be, never
    // nearer.
    std::int64_t spanLimit(std::int32_t alone, float best) const {
        const double gain = -static_cast<double>(best) / alone - 1e-9;  // 0 .. 1 (rounded a little down)
        const std::size_t step =
            gain <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(gain * kGainSteps), kGainSteps);
        const std::int64_t i = firstAbove[step];
        return (i * alone + kFloorSteps - 1) / kFloorSteps;
    }

private:
    void makeCostFloor();
};

// The one table of the program, made on first use.
const PatternNoise& patternNoise();

}  // namespace reelpack
