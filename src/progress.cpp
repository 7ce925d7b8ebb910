#include "progress.h"

#include <unistd.h>

namespace reelpack {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(std::FILE* stream, std::int32_t frameCount)
    : stream_(stream), frameCount_(frameCount), start_(Clock::now()), nextShow_(start_ + kQuietStart) {}

Progress::~Progress() { erase(); }

void Progress::update(std::int32_t framesDone) {
    if (stream_ == nullptr) return;
    const Clock::time_point now = Clock::now();
    if (now < nextShow_) return;
    nextShow_ = now + kRefresh;
    show(framesDone, std::chrono::duration<double>(now - start_).count());
}

void Progress::show(std::int32_t framesDone, double seconds) {
    const std::int64_t percent = frameCount_ > 0 ? std::int64_t{framesDone} * 100 / frameCount_ : 100;
    const double framesPerSecond = seconds > 0 ? framesDone / seconds : 0;
    // "\r" returns to the line's start and "\033[K" clears what a longer
    // line left behind.
    std::fprintf(stream_, "\rframe %d of %d, %lld%%, %.1f fps\033[K", framesDone, frameCount_,
                 static_cast<long long>(percent), framesPerSecond);
    std::fflush(stream_);
    shown_ = true;
}

void Progress::erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = false;
}

std::FILE* progressStream() { return ::isatty(STDERR_FILENO) ? stderr : nullptr; }

}  // namespace reelpack
