// The progress of a long conversion, for a person watching a terminal: one
// line on standard error, rewritten in place ("frame k of F, p%, x fps"),
// that appears once the run has taken a second and is erased when it ends.
// Nothing is written anywhere else, so listings, pipes and files stay as
// they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace reelpack {

class Progress {
public:
    // stream nullptr: nothing is shown.
    Progress(std::FILE* stream, std::int32_t frameCount);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // framesDone frames of frameCount are written.
    void update(std::int32_t framesDone);

private:
    void show(std::int32_t framesDone, double seconds);
    void erase();

    using Clock = std::chrono::steady_clock;
    std::FILE* stream_;
    std::int32_t frameCount_;
    Clock::time_point start_;
    Clock::time_point nextShow_;
    bool shown_ = false;
};

// The stream a run's progress goes to: standard error when it is a
// terminal, otherwise nullptr.
std::FILE* progressStream();

}  // namespace reelpack
