#include "memoryrun.h"

namespace reelpack::testing {

namespace {

// The movie's bytes, read as MemoryInput reads them, telling its size or not,
// and counting the reads of frame parts.
class ObservedInput final : public reelpack::InputStream {
public:
    ObservedInput(const Bytes& movie, InputSize inputSize) : bytes_(movie), inputSize_(inputSize) {}
    std::size_t read(std::uint8_t* target, std::size_t count) override { return bytes_.read(target, count); }
    void skip(std::uint64_t count) override { bytes_.skip(count); }
    std::uint64_t position() const override { return bytes_.position(); }
    bool canGoBack() const override { return true; }
    void goBackTo(std::uint64_t position) override { bytes_.goBackTo(position); }
    std::size_t readAt(std::uint64_t position, std::uint8_t* target, std::size_t count) override {
        ++partReads;
        return bytes_.readAt(position, target, count);
    }
    std::optional<std::uint64_t> size() const override {
        return inputSize_ == InputSize::known ? bytes_.size() : std::nullopt;
    }
    bool endReached() const override { return bytes_.endReached(); }

    std::size_t partReads = 0;

private:
    reelpack::MemoryInput bytes_;
    InputSize inputSize_;
};

}  // namespace

MemoryRun runInMemory(const Bytes& movie, const reelpack::Options& options, std::uint64_t outputLimit,
                      InputSize inputSize) {
    ObservedInput input(movie, inputSize);
    reelpack::MemoryOutputTarget target;
    target.failAfter(outputLimit);
    reelpack::Console console(nullptr, true);
    MemoryRun result;
    result.status = reelpack::runOnStreams(input, target, options, console);
    result.finished = target.finished();
    result.output = target.bytes();
    result.console = console.kept();
    result.reasons = console.keptReasons();
    result.partReads = input.partReads;
    return result;
}

}  // namespace reelpack::testing
