// The progress line on a terminal.
#include "run/progress.h"

#include <unistd.h>

namespace reelpack {

namespace {

constexpr auto kRefresh = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(std::FILE* stream, std::int32_t frameCount, Console& console, std::string label,
                   std::chrono::milliseconds quietStart)
    : stream_(stream),
      frameCount_(frameCount),
      console_(console),
      label_(std::move(label)),
      start_(Clock::now()),
      nextShow_(start_ + quietStart) {
    // The console gets a pointer to this object, which the destructor must take back.
    if (stream_ != nullptr) console_.setPassingLine(this);
}

Progress::~Progress() {
    clear();
    if (stream_ != nullptr) console_.setPassingLine(nullptr);
}

void Progress::update(std::int32_t framesDone) {
    if (stream_ == nullptr) return;
    const Clock::time_point now = Clock::now();
    if (now < nextShow_) return;
    // Counted from now, not from the time that was due, so a slow frame is not followed by a burst
    // of redraws: shown at 1010 ms, the line waits until 1210 ms.
    nextShow_ = now + kRefresh;
    show(framesDone, std::chrono::duration<double>(now - start_).count());
}

void Progress::show(std::int32_t framesDone, double seconds) {
    const double framesPerSecond = seconds > 0 ? framesDone / seconds : 0;
    // "\r" returns to the line's start and "\033[K" clears what a longer
    // line left behind.
    if (frameCount_ > 0) {
        // Widened before the multiplication, which would overflow 32 bits from 21,474,837 frames
        // on. The division cuts, so 100% appears only once framesDone reaches frameCount_.
        const std::int64_t percent = std::int64_t{framesDone} * 100 / frameCount_;
        std::fprintf(stream_, "\r%sframe %d of %d, %lld%%, %.1f fps\033[K", label_.c_str(), framesDone, frameCount_,
                     static_cast<long long>(percent), framesPerSecond);
    } else {
        std::fprintf(stream_, "\r%sframe %d, %.1f fps\033[K", label_.c_str(), framesDone, framesPerSecond);
    }
    std::fflush(stream_);
    shown_ = true;
    // Raised only after the line has been flushed; clear() lowers it before erasing.
    gPassingLineShown = 1;
}

void Progress::clear() {
    // Makes repeated calls harmless, and keeps a null stream from being written to, since only
    // show() sets shown_ and update() returns before it without a stream.
    if (!shown_) return;
    gPassingLineShown = 0;
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = false;
}

std::FILE* progressStream() { return ::isatty(STDERR_FILENO) ? stderr : nullptr; }

}  // namespace reelpack
