// The delay between output frames and the movie frame each one shows.
#include "run/frametiming.h"

#include <cstdio>
#include <sstream>

namespace reelpack {

namespace {

// Products of a frame number, a delay and a rate pass 64 bits.
__extension__ typedef unsigned __int128 Wide;

// Rounds to the nearest whole number, halves upwards. Both terms are doubled so that half of an
// odd divisor is not lost: 70 / 25 becomes (140 + 25) / 50 = 3. The divisor must not be 0.
std::uint64_t roundedQuotient(Wide dividend, Wide divisor) {
    return static_cast<std::uint64_t>((2 * dividend + divisor) / (2 * divisor));
}

// A rate with two decimals, without ".00".
std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", rate);
    std::string shown = text;
    if (shown.size() > 3 && shown.compare(shown.size() - 3, 3, ".00") == 0) shown.resize(shown.size() - 3);
    return shown;
}

}  // namespace

// The digits on both sides of the point build one integer, and each digit after it multiplies the
// denominator by ten: "29.97" gives 2997 / 100. "25." and ".5" pass, "." and "0.0" do not. The
// rate is written only on success.
bool readFrameRate(const std::string& text, FrameRate& rate) {
    std::uint64_t numerator = 0, denominator = 1;
    std::size_t whole = 0, fraction = 0;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        // Leading zeros count too. The limits keep the numerator to 15 digits, well inside 64
        // bits.
        if (point ? ++fraction > 6 : ++whole > 9) return false;
        numerator = numerator * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) denominator *= 10;
    }
    if (whole + fraction == 0 || numerator == 0) return false;
    rate = {numerator, denominator};
    return true;
}

FrameTiming FrameTiming::everyFrame(std::uint32_t delay) {
    FrameTiming timing;
    timing.delay_ = delay;
    return timing;
}

FrameTiming FrameTiming::retimed(std::int64_t scale, std::int64_t rate, std::uint32_t ticksPerSecond,
                                 const FrameRate& wanted) {
    FrameTiming timing;
    timing.ticks_ = ticksPerSecond;
    timing.scale_ = static_cast<std::uint64_t>(scale > 0 ? scale : 0);
    timing.rate_ = static_cast<std::uint64_t>(rate > 0 ? rate : 1);
    const std::uint64_t delay = wanted.given()
        ? roundedQuotient(Wide{ticksPerSecond} * wanted.denominator, wanted.numerator)
        : roundedQuotient(Wide{ticksPerSecond} * timing.scale_, timing.rate_);
    // A rate above twice the ticks rounds to 0 (1000 / 5000), and a delay of 0 would make
    // outputFrames() and summary() divide by zero.
    timing.delay_ = delay > 0 ? delay : 1;
    // With a scale of 0, movieFrameOf() would divide by zero; this flag makes it return k first.
    timing.everyFrame_ = timing.scale_ == 0;
    return timing;
}

std::int64_t FrameTiming::movieFrameOf(std::int64_t k) const {
    if (everyFrame_ || k <= 0) return k;
    // Multiplying before the one division keeps rounding errors from adding up. At 25 frames a
    // second and a delay of 3/70 s, k = 13 gives 975 / 70 = 13 and k = 14 gives 1050 / 70 = 15:
    // movie frame 14 is dropped.
    return static_cast<std::int64_t>(Wide(static_cast<std::uint64_t>(k)) * delay_ * rate_ / (Wide{ticks_} * scale_));
}

std::int64_t FrameTiming::outputFrames(std::int64_t movieFrames) const {
    if (everyFrame_ || movieFrames <= 0) return movieFrames;
    const Wide movieTime = Wide(static_cast<std::uint64_t>(movieFrames)) * ticks_ * scale_;
    const Wide frameTime = Wide{delay_} * rate_;
    // Rounded up, this counts every k whose movie frame is below movieFrames. In the same example
    // 100 frames give 7000 / 75, so 94: k = 93 shows frame 99, and k = 94 would show 100.
    return static_cast<std::int64_t>((movieTime + frameTime - 1) / frameTime);
}

std::string FrameTiming::summary(std::int64_t movieFrames) const {
    const std::int64_t frames = outputFrames(movieFrames);
    std::int64_t repeated = 0;
    // movieFrameOf() never goes down as k grows, so comparing neighbours finds every repeat.
    for (std::int64_t k = 1; k < frames; ++k) {
        if (movieFrameOf(k) == movieFrameOf(k - 1)) ++repeated;
    }
    const std::int64_t dropped = movieFrames - (frames - repeated);
    std::ostringstream line;
    line << "Frame rate " << rateText(double(ticks_) / double(delay_)) << " (a frame every " << delay_;
    if (ticks_ == 1000) line << " ms";
    else line << "/" << ticks_ << " s";
    // Returns before the division by scale_ below, which may be 0 here.
    if (everyFrame_) {
        line << "): the movie gives no frame time, so each of its frames is shown once";
        return line.str();
    }
    line << ") for the movie's " << rateText(double(rate_) / double(scale_)) << ": " << frames << " frames";
    if (repeated > 0) line << ", " << repeated << " repeated";
    if (dropped > 0) line << ", " << dropped << " dropped";
    if (repeated == 0 && dropped == 0) line << ", none repeated or dropped";
    return line.str();
}

}  // namespace reelpack
