// The progress of a long conversion, for a person watching a terminal: one
// line on standard error, rewritten in place ("frame k of F, p%, x fps", or
// "frame k" while the count is not known), that appears once the run has
// taken a second and is erased when it ends, before any other line is
// printed, and by a signal that ends the run.  Nothing is written anywhere
// else, so listings, pipes and files stay as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/console.h"

namespace reelpack {

class Progress final : public PassingLine {
public:
    // stream nullptr: nothing is shown.  frameCount 0: the count is not
    // known.  label goes in front of the line ("first pass: ").  Nothing is
    // shown before quietStart has passed.
    Progress(std::FILE* stream, std::int32_t frameCount, Console& console, std::string label = {},
             std::chrono::milliseconds quietStart = kQuietStart);

    // A run shorter than this shows no progress.
    static constexpr std::chrono::milliseconds kQuietStart{1000};
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // framesDone frames of frameCount are written.
    void update(std::int32_t framesDone);
    void clear() override;

private:
    void show(std::int32_t framesDone, double seconds);

    using Clock = std::chrono::steady_clock;
    std::FILE* stream_;
    std::int32_t frameCount_;
    Console& console_;
    std::string label_;
    Clock::time_point start_;
    Clock::time_point nextShow_;
    bool shown_ = false;
};

// The stream a run's progress goes to: standard error when it is a
// terminal, otherwise nullptr.
std::FILE* progressStream();

}  // namespace reelpack
