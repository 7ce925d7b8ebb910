#include "memoryrun.h"

namespace reelpack::testing {

MemoryRun runInMemory(const Bytes& movie, const reelpack::Options& options, std::uint64_t outputLimit) {
    reelpack::MemoryInput input(movie);
    reelpack::MemoryOutputTarget target;
    target.failAfter(outputLimit);
    reelpack::Console console(nullptr, true);
    MemoryRun result;
    result.status = reelpack::runOnStreams(input, target, options, console);
    result.finished = target.finished();
    result.output = target.bytes();
    result.console = console.kept();
    result.reasons = console.keptReasons();
    return result;
}

}  // namespace reelpack::testing
