// The run of one conversion: the command line, the two guarded scopes, the
// header walk and the frame conversion loop.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "avi.h"
#include "console.h"
#include "filelayer.h"

namespace reelpack {

// Exit statuses: 0 when the FLC file was written, 2 for the usage text, 1 for
// every other end.
inline constexpr int kStatusConverted = 0;
inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusUsage = 2;

// The largest picture converted: the run holds about eight bytes per pixel
// (two 24-bit frames and two 8-bit pictures), so this caps memory near 512 MiB.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 26;

struct Options {
    bool debugMode = false;     // "-debug": list every frame's method and body size
    bool bestColour = false;    // "-best": a palette of every frame's own colours
    bool deltaFrames = false;   // "-delta": later frames coded as changes
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

// A foreseen end of a run that is not a file error: one line for the user,
// status 1.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the FLC file goes.  Nothing appears under the output's name until
// finish() succeeds; a run that fails leaves whatever was there untouched.
class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    // Creates the output, or raises FileError.
    virtual OutputStream& create() = 0;
    // Closes the output and puts it in place, or raises FileError.
    virtual void finish() = 0;
    // Closes and drops the output, if there is one.
    virtual void discard() noexcept = 0;
    // The name "Saving as " shows.
    virtual const std::string& name() const = 0;
};

// Writes into a temporary file beside outputName and renames it over
// outputName once the file is complete.  An interrupt (SIGINT, SIGTERM,
// SIGHUP) removes the temporary file.
class FileOutputTarget final : public OutputTarget {
public:
    explicit FileOutputTarget(std::string outputName);
    ~FileOutputTarget() override;
    OutputStream& create() override;
    void finish() override;
    void discard() noexcept override;
    const std::string& name() const override { return outputName_; }

private:
    std::string outputName_;
    std::string temporaryName_;
    std::unique_ptr<FileOutput> output_;
};

// Keeps the output in memory (tests, the fuzzer).
class MemoryOutputTarget final : public OutputTarget {
public:
    explicit MemoryOutputTarget(std::string name = "movie.avi.flc") : name_(std::move(name)) {}
    OutputStream& create() override;
    const std::string& name() const override { return name_; }
    void finish() override { finished_ = true; }
    void discard() noexcept override { output_.reset(); }
    bool finished() const { return finished_; }
    // The file as written (empty when it was dropped).
    ByteBuffer bytes() const { return output_ ? output_->bytes() : ByteBuffer{}; }
    // Makes the output refuse bytes beyond byteCount.
    void failAfter(std::uint64_t byteCount) { failAfter_ = byteCount; }

private:
    std::string name_;
    std::unique_ptr<MemoryOutput> output_;
    bool finished_ = false;
    std::uint64_t failAfter_ = UINT64_MAX;
};

// Converts the frames of the movie whose headers the walk kept, from the
// first chunk inside the movie list; creates the output through target.
void convertFrames(InputStream& in, const AviHeaders& headers, OutputTarget& target,
                   Options options, Console& console);

// From the RIFF header on: skips it, walks the headers and, when they allow,
// converts inside the inner guarded scope.  Returns the exit status.
int runOnStreams(InputStream& in, OutputTarget& target, const Options& options, Console& console);

// The whole program: banner, arguments, input and output files.
int runReelpack(const std::vector<std::string>& arguments, Console& console);

}  // namespace reelpack
