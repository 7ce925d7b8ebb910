// One palette for a whole movie: the colour histogram and the palette build.
#include "moviepalette.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace reelpack {

namespace {

constexpr int kOffsetBits = 8 - ColourHistogram::kCellBits;  // bits of a colour within its cell
constexpr std::uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
constexpr std::uint32_t kCellMask = (1u << ColourHistogram::kCellBits) - 1;

// After this many pixels every cell is halved.  A cell's count then stays
// below twice the limit, and its offset sums (offsets up to 7 with cells of
// 8 colours a side, 3 with 4) below 7 times that, inside 32 bits.
constexpr std::uint64_t kHalvingLimit = std::uint64_t{1} << 28;

constexpr std::size_t kExactSlotCount = ColourHistogram::kExactLimit * 4;
constexpr std::uint32_t kExactPresent = 1u << 24;
constexpr std::uint32_t kFibonacciMultiplier = 2654435769u;  // 2^32 / golden ratio

std::size_t cellOf(std::uint32_t colour) {
    return ((colour >> (16 + kOffsetBits)) & kCellMask) << (2 * ColourHistogram::kCellBits) |
           ((colour >> (8 + kOffsetBits)) & kCellMask) << ColourHistogram::kCellBits |
           ((colour >> kOffsetBits) & kCellMask);
}

// Blue, green and red at bgr as 0xRRGGBB.  Four bytes are loaded at once
// (one load on a little-endian machine) where a fourth byte follows.
std::uint32_t colourAt(const std::uint8_t* bgr) {
    return std::uint32_t{bgr[2]} << 16 | std::uint32_t{bgr[1]} << 8 | bgr[0];
}

std::uint32_t colourAtWide(const std::uint8_t* bgr) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t bytes;
        std::memcpy(&bytes, bgr, sizeof bytes);
        return bytes & 0xFFFFFFu;
    } else {
        return colourAt(bgr);
    }
}

}  // namespace

ColourHistogram::ColourHistogram() : cells_(kCellCount), exactSlots_(kExactSlotCount, 0) {}

// Runs of one colour are counted first and added to their cell at once:
// flat areas cost one comparison a pixel.
void ColourHistogram::add(const std::uint8_t* bgr, std::size_t pixelCount) {
    if (pixelCount == 0) return;
    std::uint32_t runColour = colourAt(bgr);
    std::uint64_t runLength = 1;
    for (std::size_t i = 1; i + 1 < pixelCount; ++i) {
        const std::uint32_t colour = colourAtWide(bgr + 3 * i);
        if (colour == runColour) {
            ++runLength;
            continue;
        }
        addRun(runColour, runLength);
        runColour = colour;
        runLength = 1;
    }
    if (pixelCount > 1) {
        const std::uint32_t last = colourAt(bgr + 3 * (pixelCount - 1));
        if (last == runColour) {
            ++runLength;
        } else {
            addRun(runColour, runLength);
            runColour = last;
            runLength = 1;
        }
    }
    addRun(runColour, runLength);
}

void ColourHistogram::addRgb555(const std::uint16_t* colours, std::size_t pixelCount) {
    std::size_t i = 0;
    while (i < pixelCount) {
        const std::uint16_t word = colours[i] & 0x7FFF;
        std::size_t end = i + 1;
        while (end < pixelCount && (colours[end] & 0x7FFF) == word) ++end;
        addRun(expandRgb555(word), end - i);
        i = end;
    }
}

void ColourHistogram::addColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                std::uint64_t pixelCount) {
    if (pixelCount == 0) return;
    addRun(std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue, pixelCount);
}

void ColourHistogram::addRun(std::uint32_t colour, std::uint64_t count) {
    pixelTotal_ += count;
    if (exactKnown_) noteExactColour(colour);
    while (count > 0) {
        if (sinceHalving_ == kHalvingLimit) halveCells();
        const std::uint64_t chunk = std::min(count, kHalvingLimit - sinceHalving_);
        addToCell(colour, static_cast<std::uint32_t>(chunk));
        sinceHalving_ += chunk;
        count -= chunk;
    }
}

void ColourHistogram::addToCell(std::uint32_t colour, std::uint32_t count) {
    Cell& cell = cells_[cellOf(colour)];
    cell.count += count;
    cell.redSum += ((colour >> 16) & kOffsetMask) * count;
    cell.greenSum += ((colour >> 8) & kOffsetMask) * count;
    cell.blueSum += (colour & kOffsetMask) * count;
}

void ColourHistogram::noteExactColour(std::uint32_t colour) {
    const std::uint32_t key = colour | kExactPresent;
    std::size_t slot = (colour * kFibonacciMultiplier) >> (32 - 10);
    static_assert(kExactSlotCount == 1024);
    while (exactSlots_[slot] != 0) {
        if (exactSlots_[slot] == key) return;
        slot = (slot + 1) & (kExactSlotCount - 1);
    }
    if (exactCount_ == kExactLimit) {
        // One colour too many: the exact colours are no longer needed.
        exactKnown_ = false;
        exactSlots_.clear();
        exactSlots_.shrink_to_fit();
        return;
    }
    exactSlots_[slot] = key;
    ++exactCount_;
}

// Halves every count, rounding up so that no colour is lost, and scales the
// sums by the same factor, rounded, so that each cell's mean stays where it
// was (halving the sums on their own would drift a small cell's mean).
void ColourHistogram::halveCells() {
    for (Cell& cell : cells_) {
        if (cell.count == 0) continue;
        const std::uint64_t count = cell.count, halved = (count + 1) >> 1;
        const auto scale = [&](std::uint32_t sum) {
            return static_cast<std::uint32_t>((sum * halved + count / 2) / count);
        };
        cell.redSum = scale(cell.redSum);
        cell.greenSum = scale(cell.greenSum);
        cell.blueSum = scale(cell.blueSum);
        cell.count = static_cast<std::uint32_t>(halved);
    }
    sinceHalving_ = 0;
}

std::vector<std::uint32_t> ColourHistogram::exactColours() const {
    std::vector<std::uint32_t> colours;
    if (!exactKnown_) return colours;
    for (const std::uint32_t slot : exactSlots_) {
        if (slot != 0) colours.push_back(slot & 0xFFFFFFu);
    }
    return colours;
}

// ---- The palette build ------------------------------------------------------

namespace {

constexpr std::size_t kEntryCount = 256;
constexpr int kMaxKMeansRounds = 16;
// k-means stops once a round lowers the squared error by less than this part.
constexpr double kKMeansEnough = 1e-4;

// The non-empty cells as weighted points at their mean colours.
struct Points {
    std::vector<float> red, green, blue;
    std::vector<double> weight;
    std::size_t size() const { return weight.size(); }
};

Points pointsOf(const ColourHistogram& histogram) {
    Points points;
    const auto& cells = histogram.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const ColourHistogram::Cell& cell = cells[i];
        if (cell.count == 0) continue;
        const auto cellBase = [&](int shift) {
            return static_cast<float>(((i >> shift) & kCellMask) << kOffsetBits);
        };
        const auto count = static_cast<float>(cell.count);
        points.red.push_back(cellBase(2 * ColourHistogram::kCellBits) + static_cast<float>(cell.redSum) / count);
        points.green.push_back(cellBase(ColourHistogram::kCellBits) + static_cast<float>(cell.greenSum) / count);
        points.blue.push_back(cellBase(0) + static_cast<float>(cell.blueSum) / count);
        points.weight.push_back(cell.count);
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
    int widest = 0;
    double widestSpread = -1;
    for (int axis = 0; axis < 3; ++axis) {
        const std::vector<float>& values = axisOf(points, axis);
        double sum = 0, square = 0;
        for (std::size_t k = box.begin; k < box.end; ++k) {
            const double w = points.weight[order[k]], v = values[order[k]];
            sum += w * v;
            square += w * v * v;
        }
        const double spread = square - sum * sum / box.moments.weight;
        if (spread > widestSpread) {
            widest = axis;
            widestSpread = spread;
        }
    }
    return widest;
}

// Splits a box of two or more points in two along its widest axis, where
// the two halves' squared errors add up to the least.
std::pair<Box, Box> splitBox(const Points& points, std::vector<std::uint32_t>& order, const Box& box) {
    const std::vector<float>& values = axisOf(points, widestAxis(points, order, box));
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
    Box first{box.begin, bestSplit, momentsOf(points, order, box.begin, bestSplit)};
    Box second{bestSplit, box.end, momentsOf(points, order, bestSplit, box.end)};
    return {first, second};
}

// Median cut: up to count boxes, always splitting the one with the largest
// squared error; returns the boxes' means, and sets owner to each point's box.
std::vector<Centre> medianCut(const Points& points, std::size_t count, std::vector<std::uint32_t>& owner) {
    std::vector<std::uint32_t> order(points.size());
    std::iota(order.begin(), order.end(), 0u);
    std::vector<Box> boxes{{0, points.size(), momentsOf(points, order, 0, points.size())}};
    while (boxes.size() < count) {
        std::size_t worst = boxes.size();
        double worstError = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin > 1 && boxes[i].moments.error() > worstError) {
                worst = i;
                worstError = boxes[i].moments.error();
            }
        }
        if (worst == boxes.size()) break;  // every box is a single point
        auto [first, second] = splitBox(points, order, boxes[worst]);
        boxes[worst] = first;
        boxes.push_back(second);
    }
    std::vector<Centre> centres;
    owner.assign(points.size(), 0);
    for (const Box& box : boxes) {
        for (std::size_t k = box.begin; k < box.end; ++k) owner[order[k]] = static_cast<std::uint32_t>(centres.size());
        centres.push_back(box.moments.mean());
    }
    return centres;
}

double squaredDistance(const Centre& a, const Centre& b) {
    const double r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
    return r * r + g * g + bl * bl;
}

// The centres as float lanes, for measuring a point against all at once.
struct CentreLanes {
    alignas(64) float red[kEntryCount];
    alignas(64) float green[kEntryCount];
    alignas(64) float blue[kEntryCount];
};

// The nearest of count centres to point i (least index of equals), and the
// distances (not squared) to it and to the second nearest.
std::uint32_t nearestCentre(const CentreLanes& lanes, std::size_t count, const Points& points, std::size_t i,
                            float& nearestDistance, float& secondDistance) {
    const float r = points.red[i], g = points.green[i], b = points.blue[i];
    alignas(64) float distance[kEntryCount];
    for (std::size_t c = 0; c < count; ++c) {
        const float dr = lanes.red[c] - r, dg = lanes.green[c] - g, db = lanes.blue[c] - b;
        distance[c] = dr * dr + dg * dg + db * db;
    }
    std::uint32_t first = 0;
    float least = 3.0e38f, second = 3.0e38f;
    for (std::size_t c = 0; c < count; ++c) {
        if (distance[c] < least) {
            second = least;
            least = distance[c];
            first = static_cast<std::uint32_t>(c);
        } else if (distance[c] < second) {
            second = distance[c];
        }
    }
    nearestDistance = std::sqrt(least);
    secondDistance = std::sqrt(second);
    return first;
}

// What k-means keeps of each point between rounds (Hamerly's bounds): its
// centre, a distance it is surely no farther from that centre, and one it is
// surely no nearer to any other centre.  While the first is below the second
// the point keeps its centre without a search.
struct Assignment {
    std::vector<std::uint32_t> owner;
    std::vector<float> upper, lower;
};

// One k-means assignment: every point to its nearest centre.  moved holds
// how far each centre moved since the last round.  Returns the total
// weighted squared error.
double assignPoints(const Points& points, const std::vector<Centre>& centres, const std::vector<float>& moved,
                    Assignment& assignment) {
    const std::size_t count = centres.size();
    CentreLanes lanes;
    for (std::size_t c = 0; c < count; ++c) {
        lanes.red[c] = static_cast<float>(centres[c].red);
        lanes.green[c] = static_cast<float>(centres[c].green);
        lanes.blue[c] = static_cast<float>(centres[c].blue);
    }
    const float farthestMove = moved.empty() ? 0.0f : *std::max_element(moved.begin(), moved.end());
    double error = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::uint32_t& owner = assignment.owner[i];
        float& upper = assignment.upper[i];
        float& lower = assignment.lower[i];
        upper += moved[owner];
        lower -= farthestMove;
        if (upper < lower) {
            // Measure the exact distance to the owner for the error; it also tightens the bound.
            const float dr = lanes.red[owner] - points.red[i], dg = lanes.green[owner] - points.green[i],
                        db = lanes.blue[owner] - points.blue[i];
            const float squared = dr * dr + dg * dg + db * db;
            upper = std::sqrt(squared);
            error += points.weight[i] * squared;
            continue;
        }
        owner = nearestCentre(lanes, count, points, i, upper, lower);
        error += points.weight[i] * upper * upper;
    }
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

// Lloyd's rounds, starting from the median cut's boxes as the first owners.
void refineByKMeans(const Points& points, std::vector<Centre>& centres, std::vector<std::uint32_t>& owner) {
    // Bounds that force a search of every point in the first round.
    Assignment assignment{std::move(owner), std::vector<float>(points.size(), 3.0e38f),
                          std::vector<float>(points.size(), 0.0f)};
    std::vector<float> moved(centres.size(), 0.0f);
    double previousError = -1;
    for (int round = 0; round < kMaxKMeansRounds; ++round) {
        const double error = assignPoints(points, centres, moved, assignment);
        if (previousError >= 0 && previousError - error <= previousError * kKMeansEnough) break;
        previousError = error;
        const std::vector<Centre> before = centres;
        moveCentres(points, assignment.owner, centres);
        for (std::size_t c = 0; c < centres.size(); ++c) {
            moved[c] = static_cast<float>(std::sqrt(squaredDistance(before[c], centres[c])));
        }
    }
}

std::uint8_t roundComponent(double value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

// Sorts the colours, drops repeats, and lays them into the palette.
Palette paletteOf(std::vector<std::uint32_t> colours, int& entriesUsed) {
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    Palette palette{};
    for (std::size_t i = 0; i < colours.size() && i < kEntryCount; ++i) {
        palette[i] = {static_cast<std::uint8_t>(colours[i] >> 16), static_cast<std::uint8_t>(colours[i] >> 8),
                      static_cast<std::uint8_t>(colours[i])};
    }
    entriesUsed = static_cast<int>(std::min(colours.size(), kEntryCount));
    for (std::size_t i = static_cast<std::size_t>(entriesUsed); i < kEntryCount; ++i) palette[i] = palette[0];
    return palette;
}

}  // namespace

Palette buildMoviePalette(const ColourHistogram& histogram, int& entriesUsed) {
    if (histogram.exactColoursKnown()) return paletteOf(histogram.exactColours(), entriesUsed);
    const Points points = pointsOf(histogram);
    std::vector<std::uint32_t> owner;
    std::vector<Centre> centres = medianCut(points, kEntryCount, owner);
    if (points.size() > kEntryCount) refineByKMeans(points, centres, owner);
    std::vector<std::uint32_t> colours;
    for (const Centre& centre : centres) {
        colours.push_back(std::uint32_t{roundComponent(centre.red)} << 16 |
                          std::uint32_t{roundComponent(centre.green)} << 8 | roundComponent(centre.blue));
    }
    return paletteOf(std::move(colours), entriesUsed);
}

}  // namespace reelpack
