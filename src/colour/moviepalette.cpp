// One palette for a whole movie: the median cut and the rounds of k-means
// that make it from the histogram.
#include "colour/moviepalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "base/sidethread.h"
#include "colour/shownpalette.h"

namespace reelpack {

namespace {

constexpr std::size_t kEntryCount = 256;
constexpr int kMaxKMeansRounds = 16;
// Fewer points than this are assigned on one thread.
constexpr std::size_t kLeastSharedPoints = 4096;
// k-means stops once a round lowers the squared error by less than this part.
constexpr double kKMeansEnough = 5e-4;
// Boxes of fewer points than this are split by sorting them; larger ones
// by a histogram of 256 bins along the axis.
constexpr std::size_t kSortedSplitLimit = 64;

// The colours to build from, as weighted points: the exact colours, or the
// non-empty cells at their mean colours.
struct Points {
    std::vector<float> red, green, blue;
    std::vector<double> weight;
    std::size_t size() const { return weight.size(); }
    void push(float r, float g, float b, double w) {
        red.push_back(r);
        green.push_back(g);
        blue.push_back(b);
        weight.push_back(w);
    }
};

Points cellPointsOf(const ColourHistogram& histogram) {
    Points points;
    for (std::size_t i = 0; i < ColourCells::kCount; ++i) {
        const ColourHistogram::Cell& cell = histogram.cell(i);
        if (cell.count == 0) continue;
        const auto count = static_cast<float>(cell.count);
        points.push(static_cast<float>(ColourCells::redLow(i)) + static_cast<float>(cell.redSum) / count,
                    static_cast<float>(ColourCells::greenLow(i)) + static_cast<float>(cell.greenSum) / count,
                    static_cast<float>(ColourCells::blueLow(i)) + static_cast<float>(cell.blueSum) / count, cell.count);
    }
    return points;
}

Points exactPointsOf(const ColourHistogram& histogram, const std::vector<std::uint32_t>& colours) {
    Points points;
    for (const std::uint32_t colour : colours) {
        points.push(static_cast<float>(colour >> 16), static_cast<float>((colour >> 8) & 0xFF),
                    static_cast<float>(colour & 0xFF), histogram.exactCount(colour));
    }
    return points;
}

// A colour centre with real components, as median cut and k-means move it.
struct Centre {
    double red = 0, green = 0, blue = 0;
};

// Weighted sums over a set of points, from which its mean and squared error follow.
struct Moments {
    double weight = 0, red = 0, green = 0, blue = 0, square = 0;

    void add(const Points& points, std::size_t i) {
        const double w = points.weight[i];
        const double r = points.red[i], g = points.green[i], b = points.blue[i];
        weight += w;
        red += w * r;
        green += w * g;
        blue += w * b;
        square += w * (r * r + g * g + b * b);
    }
    void add(const Moments& other) {
        weight += other.weight;
        red += other.red;
        green += other.green;
        blue += other.blue;
        square += other.square;
    }
    Moments minus(const Moments& other) const {
        return {weight - other.weight, red - other.red, green - other.green, blue - other.blue,
                square - other.square};
    }
    // Sum of weight * squared distance to the mean.
    double error() const {
        if (weight <= 0) return 0;
        return std::max(0.0, square - (red * red + green * green + blue * blue) / weight);
    }
    Centre mean() const { return {red / weight, green / weight, blue / weight}; }
};

// A box of median cut: the points order[begin, end).
struct Box {
    std::size_t begin = 0, end = 0;
    Moments moments;
};

Moments momentsOf(const Points& points, const std::vector<std::uint32_t>& order, std::size_t begin,
                  std::size_t end) {
    Moments moments;
    for (std::size_t k = begin; k < end; ++k) moments.add(points, order[k]);
    return moments;
}

const std::vector<float>& axisOf(const Points& points, int axis) {
    return axis == 0 ? points.red : axis == 1 ? points.green : points.blue;
}

// The axis along which the box's points spread most (weighted variance).
int widestAxis(const Points& points, const std::vector<std::uint32_t>& order, const Box& box) {
    double sum[3] = {0, 0, 0}, square[3] = {0, 0, 0};
    for (std::size_t k = box.begin; k < box.end; ++k) {
        const std::uint32_t i = order[k];
        const double w = points.weight[i];
        const double values[3] = {points.red[i], points.green[i], points.blue[i]};
        for (int axis = 0; axis < 3; ++axis) {
            sum[axis] += w * values[axis];
            square[axis] += w * values[axis] * values[axis];
        }
    }
    int widest = 0;
    double widestSpread = -1;
    for (int axis = 0; axis < 3; ++axis) {
        const double spread = square[axis] - sum[axis] * sum[axis] / box.moments.weight;
        if (spread > widestSpread) {
            widest = axis;
            widestSpread = spread;
        }
    }
    return widest;
}

// A small box: sorted along the axis, split between the two points where
// the halves' squared errors add up to the least.
std::size_t sortedSplit(const Points& points, std::vector<std::uint32_t>& order, const Box& box,
                        const std::vector<float>& values) {
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(box.begin),
              order.begin() + static_cast<std::ptrdiff_t>(box.end), [&](std::uint32_t a, std::uint32_t b) {
                  return values[a] < values[b] || (values[a] == values[b] && a < b);
              });
    Moments lower;
    double leastError = -1;
    std::size_t bestSplit = box.begin + 1;
    for (std::size_t k = box.begin; k + 1 < box.end; ++k) {
        lower.add(points, order[k]);
        const double error = lower.error() + box.moments.minus(lower).error();
        if (leastError < 0 || error < leastError) {
            leastError = error;
            bestSplit = k + 1;
        }
    }
    return bestSplit;
}

// A large box: its points binned by their whole value along the axis, the
// split put between the two bins where the halves' errors add up to the
// least, and the points moved to their side (no sort: one pass).  Returns
// box.begin when every point falls into one bin.
std::size_t binnedSplit(const Points& points, std::vector<std::uint32_t>& order, const Box& box,
                        const std::vector<float>& values) {
    std::array<Moments, 256> bins{};
    const auto binOf = [&](std::uint32_t i) {
        return static_cast<std::size_t>(std::clamp(values[i], 0.0f, 255.0f));
    };
    for (std::size_t k = box.begin; k < box.end; ++k) bins[binOf(order[k])].add(points, order[k]);
    Moments lower;
    double leastError = -1;
    std::size_t splitBin = 0;  // bins below it go first
    for (std::size_t bin = 0; bin + 1 < bins.size(); ++bin) {
        lower.add(bins[bin]);
        if (lower.weight <= 0 || lower.weight >= box.moments.weight) continue;
        const double error = lower.error() + box.moments.minus(lower).error();
        if (leastError < 0 || error < leastError) {
            leastError = error;
            splitBin = bin + 1;
        }
    }
    if (leastError < 0) return box.begin;
    const auto middle = std::partition(order.begin() + static_cast<std::ptrdiff_t>(box.begin),
                                       order.begin() + static_cast<std::ptrdiff_t>(box.end),
                                       [&](std::uint32_t i) { return binOf(i) < splitBin; });
    return static_cast<std::size_t>(middle - order.begin());
}

// Splits a box of two or more points in two along its widest axis.
std::pair<Box, Box> splitBox(const Points& points, std::vector<std::uint32_t>& order, const Box& box) {
    const std::vector<float>& values = axisOf(points, widestAxis(points, order, box));
    std::size_t split = box.begin;
    if (box.end - box.begin >= kSortedSplitLimit) split = binnedSplit(points, order, box, values);
    if (split == box.begin) split = sortedSplit(points, order, box, values);
    Box first{box.begin, split, momentsOf(points, order, box.begin, split)};
    Box second{split, box.end, box.moments.minus(first.moments)};
    return {first, second};
}

// Median cut: up to count boxes, always splitting the one with the largest
// squared error; returns the boxes' means.
std::vector<Centre> medianCut(const Points& points, std::size_t count) {
    std::vector<std::uint32_t> order(points.size());
    std::iota(order.begin(), order.end(), 0u);
    std::vector<Box> boxes{{0, points.size(), momentsOf(points, order, 0, points.size())}};
    std::vector<double> boxError{boxes[0].moments.error()};
    while (boxes.size() < count) {
        std::size_t worst = boxes.size();
        double worstError = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin > 1 && boxError[i] > worstError) {
                worst = i;
                worstError = boxError[i];
            }
        }
        if (worst == boxes.size()) break;  // every box is a single point
        auto [first, second] = splitBox(points, order, boxes[worst]);
        boxes[worst] = first;
        boxError[worst] = first.moments.error();
        boxes.push_back(second);
        boxError.push_back(second.moments.error());
    }
    std::vector<Centre> centres;
    for (const Box& box : boxes) centres.push_back(box.moments.mean());
    return centres;
}

double squaredDistance(const Centre& a, const Centre& b) {
    const double r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
    return r * r + g * g + bl * bl;
}

// ---- k-means --------------------------------------------------------------
//
// Each round finds every point's nearest centre.  The points never move, so
// they are grouped once into blocks of the colour cube, and each block
// keeps the bounds of its points.  Each round a block's candidates are
// found as NearestEntry finds a cell's: every point of the block lies within
// G of some centre, G being the least, over all centres, of the centre's
// greatest distance to the block's bounds; a centre whose least distance to
// the bounds is more than G is never nearest to a point of the block, nor
// tied.  The block's points then measure only its candidates, a handful of
// the 256 where the centres crowd, and the centres are measured against
// each block once, not against each point.

// Blocks of 16 x 16 x 16 colours: fine enough that few centres are
// candidates, coarse enough that a block holds many points to share them.
using BlockGrid = ColourGrid<4>;
// A little room in the candidate test for the rounding of float distances,
// so that a centre tied with the nearest is never dropped by it.
constexpr float kBoundSlack = 1.0f / 1024;

// Superblocks of 2 x 2 x 2 blocks: the centres are measured against each
// superblock's bounds first, and a block's candidates are sought among its
// superblock's only.  A centre that can be nearest in a block can be in
// any box around it (its least distance to the larger box is no more, the
// least greatest distance no less, also as float operations round them), so
// no candidate of a block is lost; and a longer list, were the block's
// least greatest distance found among fewer centres, still holds every
// centre that can be nearest.
using SuperGrid = ColourGrid<3>;

// The points laid out block after block, and each block's extent.
struct PointBlocks {
    Points points;
    struct Bounds {
        float low[3], high[3];
        void include(const Bounds& other) {
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], other.low[axis]);
                high[axis] = std::max(high[axis], other.high[axis]);
            }
        }
    };
    std::vector<Bounds> bounds;
    std::vector<std::size_t> ends;       // block b's points end at ends[b]; the first begins at 0
    std::vector<std::uint16_t> superOf;  // block b's superblock, a place in superBounds
    std::vector<Bounds> superBounds;     // the extent of each superblock's points
};

std::size_t blockOf(float red, float green, float blue) {
    const auto component = [](float value) { return static_cast<std::uint32_t>(std::clamp(value, 0.0f, 255.0f)); };
    return BlockGrid::cellOf(component(red) << 16 | component(green) << 8 | component(blue));
}

// Notes the superblock of grid block `block` (of bounds), the superblock's
// place in superBounds from superPlace (by SuperGrid cell; 0: none yet).
void noteSuperblock(PointBlocks& blocks, std::size_t block, const PointBlocks::Bounds& bounds,
                    std::vector<std::uint16_t>& superPlace) {
    const auto half = [block](int shift) { return ((block >> shift) & BlockGrid::kMask) >> 1; };
    const std::size_t super =
        half(2 * BlockGrid::kBits) << (2 * SuperGrid::kBits) | half(BlockGrid::kBits) << SuperGrid::kBits | half(0);
    if (superPlace[super] == 0) {
        blocks.superBounds.push_back(bounds);
        superPlace[super] = static_cast<std::uint16_t>(blocks.superBounds.size());
    } else {
        blocks.superBounds[superPlace[super] - 1].include(bounds);
    }
    blocks.superOf.push_back(static_cast<std::uint16_t>(superPlace[super] - 1));
}

// Sorts the points into their blocks (a counting sort: one pass to count,
// one to place) and finds each non-empty block's bounds, and its superblock's.
PointBlocks blocksOf(const Points& points) {
    std::vector<std::uint16_t> superPlace(SuperGrid::kCount, 0);
    std::vector<std::size_t> starts(BlockGrid::kCount + 1, 0);
    std::vector<std::uint32_t> blockOfPoint(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        blockOfPoint[i] = static_cast<std::uint32_t>(blockOf(points.red[i], points.green[i], points.blue[i]));
        ++starts[blockOfPoint[i] + 1];
    }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<std::uint32_t> order(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) order[starts[blockOfPoint[i]]++] = static_cast<std::uint32_t>(i);
    // starts[b] now holds where block b ends.
    PointBlocks blocks;
    blocks.points.red.reserve(points.size());
    blocks.points.green.reserve(points.size());
    blocks.points.blue.reserve(points.size());
    blocks.points.weight.reserve(points.size());
    for (const std::uint32_t i : order) blocks.points.push(points.red[i], points.green[i], points.blue[i], points.weight[i]);
    std::size_t begin = 0;
    for (std::size_t b = 0; b < BlockGrid::kCount; ++b) {
        const std::size_t end = starts[b];
        if (end == begin) continue;
        const Points& laid = blocks.points;
        PointBlocks::Bounds bounds{{laid.red[begin], laid.green[begin], laid.blue[begin]},
                                   {laid.red[begin], laid.green[begin], laid.blue[begin]}};
        for (std::size_t k = begin + 1; k < end; ++k) {
            const float values[3] = {laid.red[k], laid.green[k], laid.blue[k]};
            for (int axis = 0; axis < 3; ++axis) {
                bounds.low[axis] = std::min(bounds.low[axis], values[axis]);
                bounds.high[axis] = std::max(bounds.high[axis], values[axis]);
            }
        }
        blocks.bounds.push_back(bounds);
        blocks.ends.push_back(end);
        noteSuperblock(blocks, b, bounds, superPlace);
        begin = end;
    }
    return blocks;
}

// The centres as float lanes, which the candidate search runs over: always
// kEntryCount of them, those past the real ones so far away that they are
// never candidates, so that every loop over them has one fixed length.
constexpr float kFarAway = 1.0e9f;

struct CentreLanes {
    std::size_t count = 0;
    alignas(64) std::array<float, kEntryCount> red{}, green{}, blue{};

    explicit CentreLanes(const std::vector<Centre>& centres) : count(centres.size()) {
        red.fill(kFarAway);
        green.fill(kFarAway);
        blue.fill(kFarAway);
        for (std::size_t c = 0; c < count; ++c) {
            red[c] = static_cast<float>(centres[c].red);
            green[c] = static_cast<float>(centres[c].green);
            blue[c] = static_cast<float>(centres[c].blue);
        }
    }
};

// A centre's least and greatest squared distance to the points within
// bounds: along each axis, to the value clamped into the bounds and to the
// farther bound.
inline void boundDistances(float r, float g, float b, const PointBlocks::Bounds& bounds, float& least,
                           float& greatest) {
    const float lr = r - std::min(std::max(r, bounds.low[0]), bounds.high[0]);
    const float lg = g - std::min(std::max(g, bounds.low[1]), bounds.high[1]);
    const float lb = b - std::min(std::max(b, bounds.low[2]), bounds.high[2]);
    least = lr * lr + lg * lg + lb * lb;
    const float gr = std::max(r - bounds.low[0], bounds.high[0] - r);
    const float gg = std::max(g - bounds.low[1], bounds.high[1] - g);
    const float gb = std::max(b - bounds.low[2], bounds.high[2] - b);
    greatest = gr * gr + gg * gg + gb * gb;
}

// The least distance a candidate may have: the least greatest distance,
// with room for rounding.
inline float candidateLimit(float leastGreatest) { return leastGreatest * (1 + kBoundSlack) + kBoundSlack; }

using CandidateList = std::array<std::uint8_t, kEntryCount>;

// The centres that can be nearest to a point within bounds, in index order;
// returns how many were written to candidates.  Each step is a plain loop
// over all the lanes, written so that the compiler runs it in vectors; the
// least of the greatest distances is found by halving (a running minimum
// over floats is a chain it would not vectorize).
std::size_t candidatesOf(const CentreLanes& centres, const PointBlocks::Bounds& bounds, CandidateList& candidates) {
    alignas(64) std::array<float, kEntryCount> least, greatest;
    for (std::size_t c = 0; c < kEntryCount; ++c) {
        boundDistances(centres.red[c], centres.green[c], centres.blue[c], bounds, least[c], greatest[c]);
    }
    for (std::size_t half = kEntryCount / 2; half > 0; half /= 2) {
        for (std::size_t c = 0; c < half; ++c) greatest[c] = std::min(greatest[c], greatest[c + half]);
    }
    const float limit = candidateLimit(greatest[0]);
    std::size_t count = 0;
    for (std::size_t c = 0; c < centres.count; ++c) {
        candidates[count] = static_cast<std::uint8_t>(c);
        count += least[c] <= limit;
    }
    return count;
}

// The same among the amongCount centres of among (in index order): a
// block's among its superblock's candidates.
std::size_t candidatesAmong(const CentreLanes& centres, const PointBlocks::Bounds& bounds, const CandidateList& among,
                            std::size_t amongCount, CandidateList& candidates) {
    alignas(64) std::array<float, kEntryCount> least;
    float leastGreatest = 3.0e38f;
    for (std::size_t k = 0; k < amongCount; ++k) {
        const std::uint8_t c = among[k];
        float greatest = 0;
        boundDistances(centres.red[c], centres.green[c], centres.blue[c], bounds, least[k], greatest);
        leastGreatest = std::min(leastGreatest, greatest);
    }
    const float limit = candidateLimit(leastGreatest);
    std::size_t count = 0;
    for (std::size_t k = 0; k < amongCount; ++k) {
        candidates[count] = among[k];
        count += least[k] <= limit;
    }
    return count;
}

// Each superblock's candidates, found once a round before the blocks'.
struct SuperCandidates {
    std::vector<CandidateList> lists;
    std::vector<std::size_t> counts;

    explicit SuperCandidates(const PointBlocks& blocks)
        : lists(blocks.superBounds.size()), counts(blocks.superBounds.size(), 0) {}
    void find(const PointBlocks& blocks, const CentreLanes& lanes) {
        for (std::size_t s = 0; s < lists.size(); ++s) counts[s] = candidatesOf(lanes, blocks.superBounds[s], lists[s]);
    }
};

// Assigns each point of blocks firstBlock .. endBlock - 1 to its nearest
// centre (of equals, the lowest index): owner, and the squared distance to
// it, least.  The candidates are taken one after the other, each measured
// against all the block's points: a plain loop over the points, which the
// compiler runs in vectors.  Each point still meets the candidates in
// index order and keeps the first of the least distance, so the result is
// that of measuring point after point.
void assignBlocks(const PointBlocks& blocks, const CentreLanes& lanes, const SuperCandidates& supers,
                  std::size_t firstBlock, std::size_t endBlock, std::vector<std::uint32_t>& owner,
                  std::vector<float>& least) {
    const Points& points = blocks.points;
    CandidateList candidates{};
    std::size_t begin = firstBlock == 0 ? 0 : blocks.ends[firstBlock - 1];
    for (std::size_t b = firstBlock; b < endBlock; ++b) {
        const std::size_t end = blocks.ends[b];
        const std::size_t super = blocks.superOf[b];
        const std::size_t count = candidatesAmong(lanes, blocks.bounds[b], supers.lists[super], supers.counts[super], candidates);
        const std::size_t pointCount = end - begin;
        const float* red = points.red.data() + begin;
        const float* green = points.green.data() + begin;
        const float* blue = points.blue.data() + begin;
        float* leastDistance = least.data() + begin;
        std::uint32_t* nearest = owner.data() + begin;  // the candidate's place, until the last step
        std::fill_n(leastDistance, pointCount, 3.0e38f);
        std::fill_n(nearest, pointCount, 0u);
        for (std::size_t k = 0; k < count; ++k) {
            const float centreRed = lanes.red[candidates[k]], centreGreen = lanes.green[candidates[k]],
                        centreBlue = lanes.blue[candidates[k]];
            const auto place = static_cast<std::uint32_t>(k);
            for (std::size_t i = 0; i < pointCount; ++i) {
                const float dr = centreRed - red[i], dg = centreGreen - green[i], db = centreBlue - blue[i];
                const float distance = dr * dr + dg * dg + db * db;
                const float before = leastDistance[i];
                // As a mask, not a branch: the compiler then runs the loop in vectors.
                const std::uint32_t nearer = 0u - static_cast<std::uint32_t>(distance < before);
                leastDistance[i] = distance < before ? distance : before;
                nearest[i] = (place & nearer) | (nearest[i] & ~nearer);
            }
        }
        for (std::size_t i = 0; i < pointCount; ++i) nearest[i] = candidates[nearest[i]];
        begin = end;
    }
}

// Assigns every point to its nearest centre (owner) and returns the
// weighted squared error.  With a side thread, it takes the blocks of the
// second half of the points; the error is summed afterwards, point after
// point, so that it is the same to the last bit either way.
double assignPoints(const PointBlocks& blocks, const std::vector<Centre>& centres, SuperCandidates& supers,
                    std::vector<std::uint32_t>& owner, std::vector<float>& least, SideThread* side) {
    const CentreLanes lanes(centres);
    supers.find(blocks, lanes);
    const Points& points = blocks.points;
    const std::size_t blockCount = blocks.ends.size();
    std::size_t split = blockCount;
    if (side != nullptr) {
        split = static_cast<std::size_t>(std::lower_bound(blocks.ends.begin(), blocks.ends.end(), points.size() / 2) -
                                         blocks.ends.begin());
    }
    auto secondHalf = [&] { assignBlocks(blocks, lanes, supers, split, blockCount, owner, least); };
    if (split < blockCount) side->start(secondHalf);
    try {
        assignBlocks(blocks, lanes, supers, 0, split, owner, least);
    } catch (...) {
        if (split < blockCount) side->end();
        throw;
    }
    if (split < blockCount) side->wait();
    double error = 0;
    for (std::size_t i = 0; i < points.size(); ++i) error += points.weight[i] * least[i];
    return error;
}

// Moves every centre to the weighted mean of its points.  A centre that lost
// all its points is moved onto the point that is worst served, to be useful.
void moveCentres(const Points& points, const std::vector<std::uint32_t>& owner, std::vector<Centre>& centres) {
    std::vector<Moments> sums(centres.size());
    for (std::size_t i = 0; i < points.size(); ++i) sums[owner[i]].add(points, i);
    for (std::size_t c = 0; c < centres.size(); ++c) {
        if (sums[c].weight > 0) {
            centres[c] = sums[c].mean();
            continue;
        }
        double worst = -1;
        std::size_t worstPoint = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Centre point{points.red[i], points.green[i], points.blue[i]};
            const double cost = points.weight[i] * squaredDistance(point, centres[owner[i]]);
            if (cost > worst) {
                worst = cost;
                worstPoint = i;
            }
        }
        centres[c] = {points.red[worstPoint], points.green[worstPoint], points.blue[worstPoint]};
    }
}

std::uint8_t roundComponent(double value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

// Puts every centre on the colour the output shows nearest to it, so that
// the rounds assign the points to the colours as they will be shown.  At
// 8 bits a component the centres stay where they are.
void snapToShown(std::vector<Centre>& centres, PaletteDepth depth) {
    if (depth == PaletteDepth::Full8) return;
    for (Centre& centre : centres) {
        centre = {double(shownComponent(roundComponent(centre.red), depth)),
                  double(shownComponent(roundComponent(centre.green), depth)),
                  double(shownComponent(roundComponent(centre.blue), depth))};
    }
}

// Lloyd's rounds from the median cut's centres, until a round gains little.
// With a palette depth below 8 bits, the centres are snapped to the shown
// colours before every assignment.
void refineByKMeans(const Points& points, std::vector<Centre>& centres, PaletteDepth depth) {
    const PointBlocks blocks = blocksOf(points);
    SuperCandidates supers(blocks);
    std::vector<std::uint32_t> owner(points.size(), 0);
    std::vector<float> least(points.size(), 0);
    // Assigning the points is most of the work: a second thread takes half.
    // Its half takes a fraction of a millisecond and ends when it ends: this
    // thread sleeps for it at once rather than watch a core spin.
    const std::unique_ptr<SideThread> side =
        points.size() >= kLeastSharedPoints ? SideThread::startIfPossible(std::chrono::microseconds{0}) : nullptr;
    double previousError = -1;
    for (int round = 0; round < kMaxKMeansRounds; ++round) {
        const double error = assignPoints(blocks, centres, supers, owner, least, side.get());
        if (previousError >= 0 && previousError - error <= previousError * kKMeansEnough) break;
        previousError = error;
        moveCentres(blocks.points, owner, centres);
        snapToShown(centres, depth);
    }
}

// The colours as the output shows them (which may make some of them one).
std::vector<std::uint32_t> shownColours(std::vector<std::uint32_t> colours, PaletteDepth depth) {
    if (depth == PaletteDepth::Full8) return colours;
    for (std::uint32_t& colour : colours) {
        const Myrgb shown = shownColour(unpackColour(colour), depth);
        colour = packColour(shown.red, shown.green, shown.blue);
    }
    return colours;
}

// Sorts the colours, drops repeats, and lays them into the palette.
Palette paletteOf(std::vector<std::uint32_t> colours, int& entriesUsed) {
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    Palette palette{};
    for (std::size_t i = 0; i < colours.size() && i < kEntryCount; ++i) {
        palette[i] = unpackColour(colours[i]);
    }
    entriesUsed = static_cast<int>(std::min(colours.size(), kEntryCount));
    for (std::size_t i = static_cast<std::size_t>(entriesUsed); i < kEntryCount; ++i) palette[i] = palette[0];
    return palette;
}

}  // namespace

namespace {

// Makes the palette from the histogram; when spent is given (the histogram
// itself, no longer needed by the caller), its memory goes once the points
// are taken from it, before the rounds of k-means.
Palette paletteOfHistogram(const ColourHistogram& histogram, ColourHistogram* spent, int& entriesUsed,
                           std::size_t entryCount, PaletteDepth depth) {
    Points points;
    if (histogram.exactColoursKnown()) {
        std::vector<std::uint32_t> colours = histogram.exactColours();
        if (colours.size() <= entryCount) return paletteOf(shownColours(std::move(colours), depth), entriesUsed);
        points = exactPointsOf(histogram, colours);
    } else {
        points = cellPointsOf(histogram);
    }
    if (spent != nullptr) {
        const ColourHistogram dropped = std::move(*spent);  // its storage goes here
    }
    std::vector<Centre> centres = medianCut(points, entryCount);
    snapToShown(centres, depth);
    if (points.size() > entryCount) refineByKMeans(points, centres, depth);
    std::vector<std::uint32_t> colours;
    for (const Centre& centre : centres) {
        colours.push_back(packColour(roundComponent(centre.red), roundComponent(centre.green),
                                     roundComponent(centre.blue)));
    }
    return paletteOf(shownColours(std::move(colours), depth), entriesUsed);
}

}  // namespace

Palette buildMoviePalette(const ColourHistogram& histogram, int& entriesUsed, std::size_t entryCount,
                          PaletteDepth depth) {
    return paletteOfHistogram(histogram, nullptr, entriesUsed, std::clamp<std::size_t>(entryCount, 1, kEntryCount),
                              depth);
}

Palette buildMoviePalette(ColourHistogram&& histogram, int& entriesUsed, std::size_t entryCount, PaletteDepth depth) {
    return paletteOfHistogram(histogram, &histogram, entriesUsed, std::clamp<std::size_t>(entryCount, 1, kEntryCount),
                              depth);
}

}  // namespace reelpack
