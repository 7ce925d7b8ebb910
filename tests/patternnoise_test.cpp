// The pattern-noise tables of the mix search.
#include "colour/patternnoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace reelpack {
namespace {

// The span limit is a promise: no entry at least that far from the nearest
// entry beats the best cost, whatever its direction and share, costs
// weighed in float as the search weighs them.  Tried at the limit itself
// (where the promise is tightest), just beyond it, and for entries that lie
// straight toward the colour (the most they can gain), after best costs
// from none found (0) down to the most a mix can gain (-alone).
TEST(PatternNoise, NoEntryFromTheSpanLimitOnBeatsTheBest) {
    const PatternNoise& noise = patternNoise();
    std::mt19937 random(17);
    for (int trial = 0; trial < 20000; ++trial) {
        const auto alone = static_cast<std::int32_t>(1 + random() % (trial % 2 ? 60 : 3000));
        const float best = -static_cast<float>(alone) * static_cast<float>(random() % 1001) / 1000.0f;
        const std::int64_t limit = noise.spanLimit(alone, best);
        ASSERT_GE(limit, 0);
        if (limit > 3 * 255 * 255) continue;
        for (std::int64_t step : {0, 1, 2, 7}) {
            const auto span = static_cast<std::int32_t>(std::max<std::int64_t>(1, limit + step * (1 + limit / 8)));
            // along is at most sqrt(alone span); an entry straight toward
            // the colour reaches it.
            const auto along = static_cast<std::int32_t>(std::floor(std::sqrt(double(alone) * double(span))));
            for (std::size_t share = 1; share < 64; ++share) {
                const float cost = static_cast<float>(span) * noise.squareAndNoise[share] -
                                   2 * static_cast<float>(along) * noise.share[share];
                ASSERT_GT(cost, best) << alone << " " << best << " " << span << " " << share;
            }
        }
    }
}

// The ends of the best-share table, which the search leans on: no share
// for a colour not beyond a (t* = 0), all of b from t* = 2 on.
TEST(PatternNoise, BestShareTableEnds) {
    const PatternNoise& noise = patternNoise();
    EXPECT_EQ(noise.bestShare.front(), 0);
    EXPECT_EQ(noise.bestShare.back(), 64);
}

// The limit shrinks as the best cost falls: better mixes leave fewer
// entries to try.  Even with no mix found yet it lies within the table:
// far enough out, no pattern gains.
TEST(PatternNoise, SpanLimitShrinksAsTheBestFalls) {
    const PatternNoise& noise = patternNoise();
    EXPECT_GT(noise.costFloor.back(), 0.0);
    EXPECT_LT(noise.firstAbove[0], noise.costFloor.size());
    for (const std::int32_t alone : {1, 5, 100, 4000}) {
        std::int64_t before = noise.spanLimit(alone, 0.0f);
        for (int tenth = 1; tenth <= 10; ++tenth) {
            const std::int64_t limit = noise.spanLimit(alone, -static_cast<float>(alone) * static_cast<float>(tenth) / 10);
            EXPECT_LE(limit, before) << alone << " " << tenth;
            before = limit;
        }
    }
}

}  // namespace
}  // namespace reelpack
