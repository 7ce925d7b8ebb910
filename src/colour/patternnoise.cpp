// The visibility of dithering patterns and the tables of the mix search.
#include "colour/patternnoise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "colour/bayer.h"

namespace reelpack {

namespace {

// How much of the pattern of share k / 64 is still seen after the eye's
// blur: the mean squared difference between the blurred 0/1 pattern and its
// average k / 64, over a tile (the pattern repeats, so the blur wraps around
// the tile).  The blur is modelled as the two-sided exponential kernel
// kBlurDecay^|d| along each axis, which is how a small blur such as
// ffmpeg's gblur at one pixel's deviation smooths; fine patterns (k = 32, a
// checkerboard) keep about a hundredth of their noise, sparse dots more.
// The model sees a flat area; on real pictures the pattern's pixels also
// meet their neighbours' errors, so the noise counts kNoiseWeight times
// (4 to 8 did best on the pans and lavfi clips of bench/quality; 8 leaves
// a ramp of greys 17 levels apart undithered, which banding shows, so 4).
constexpr double kBlurDecay = 0.268;
constexpr double kNoiseWeight = 4;

}  // namespace

PatternNoise::PatternNoise() {
    constexpr int kRadius = 7;
    double kernel[2 * kRadius + 1];
    double total = 0;
    for (int d = -kRadius; d <= kRadius; ++d) total += kernel[d + kRadius] = std::pow(kBlurDecay, std::abs(d));
    for (double& weight : kernel) weight /= total;
    for (int k = 0; k <= 64; ++k) {
        double pattern[8][8], across[8][8];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) pattern[y][x] = kBayer[y][x] < k ? 1.0 : 0.0;
        }
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                across[y][x] = 0;
                for (int d = -kRadius; d <= kRadius; ++d) across[y][x] += kernel[d + kRadius] * pattern[y][(x + d + 16) & 7];
            }
        }
        double sum = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                double blurred = 0;
                for (int d = -kRadius; d <= kRadius; ++d) blurred += kernel[d + kRadius] * across[(y + d + 16) & 7][x];
                const double off = blurred - k / 64.0;
                sum += off * off;
            }
        }
        const auto at = static_cast<std::size_t>(k);
        noise[at] = static_cast<float>(kNoiseWeight * sum / 64);
        share[at] = static_cast<float>(k / 64.0);
        squareAndNoise[at] = share[at] * share[at] + noise[at];
    }
    least = *std::min_element(noise.begin() + 1, noise.begin() + 64);
    for (int i = 0; i <= 2 * kBestSteps; ++i) {
        const double target = static_cast<double>(i) / kBestSteps;
        double leastCost = target * target;  // k = 0
        int chosen = 0;
        for (int k = 1; k <= 64; ++k) {
            const double cost = (k / 64.0 - target) * (k / 64.0 - target) + noise[static_cast<std::size_t>(k)];
            if (cost < leastCost) {
                leastCost = cost;
                chosen = k;
            }
        }
        bestShare[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(chosen);
    }
    makeCostFloor();
}

// The search weighs b by cost = |b - a|^2 (t^2 + noise(k)) - 2 t (c - a).(b - a)
// (the pattern's cost less that of a alone), and (c - a).(b - a) is at most
// |c - a| |b - a|.  With u = |b - a| / |c - a|, cost / |c - a|^2 is so at
// least u^2 (t^2 + noise(k)) - 2 t u, whichever share the search picks: a
// parabola in u for each k, falling to its least at u = t / (t^2 + noise(k))
// and rising beyond.  costFloor[i] is the least of all of them over u at
// least sqrt(r_i); it only rises with i.  The float rounding of the search
// (a few units in the 24th bit of each term) is allowed for by taking the
// parabolas a little lower than they are, so costFloor is a true floor of
// the costs the search computes, not only of the exact ones.
void PatternNoise::makeCostFloor() {
    constexpr double kSlack = 1.0 / (1 << 20);
    for (std::size_t i = 0; i < costFloor.size(); ++i) {
        const double least = std::sqrt(static_cast<double>(i) / kFloorSteps);
        double floor = std::numeric_limits<double>::infinity();
        for (std::size_t k = 1; k < 64; ++k) {
            const double square = squareAndNoise[k] * (1 - kSlack), twice = 2 * share[k] * (1 + kSlack);
            const double u = std::max(least, twice / (2 * square));
            floor = std::min(floor, square * u * u - twice * u);
        }
        costFloor[i] = floor;
    }
    // Each entry the least of those after it too, so that the table rises
    // even where the rounding of the lines above would let it waver.
    for (std::size_t i = costFloor.size() - 1; i-- > 0;) costFloor[i] = std::min(costFloor[i], costFloor[i + 1]);
    // The last floor lies above 0: even the best share of the least noise
    // cannot gain that far out.
    for (std::size_t step = 0; step <= kGainSteps; ++step) {
        const double below = -static_cast<double>(step) / kGainSteps;
        const auto above = std::partition_point(costFloor.begin(), costFloor.end(),
                                                [&](double floor) { return floor <= below; });
        firstAbove[step] = static_cast<std::uint16_t>(above - costFloor.begin());
    }
}

const PatternNoise& patternNoise() {
    static const PatternNoise noise;
    return noise;
}

}  // namespace reelpack
