// Output safety: the FLC file appears under its name only when it is
// complete, and no signal, full disk or closed descriptor leaves a partial
// file behind or lets the run write into the wrong file.  The output name is
// checked before a frame is read: never the input itself, never a folder;
// a name that is not a regular file (a FIFO, a terminal, a device, standard
// output) gets the finished file as a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "io/filelayer.h"

namespace reelpack {

// Sets the process up before any file is opened:
// - each of descriptors 0, 1 and 2 that is closed is opened on /dev/null, so
//   that no file of the run takes their numbers (the listing would otherwise
//   be flushed into the input or the FLC file);
// - SIGPIPE is ignored, so that a listing read by a reader that has gone
//   (`reelpack movie.avi | head -1`) stops quietly while the conversion
//   goes on;
// - SIGXFSZ is ignored, so that a write past the file size limit fails as a
//   file error instead of ending the process with the temporary file left.
void prepareProcess();

// Where the FLC file goes.  Nothing appears under the output's name until
// finish() succeeds; a run that fails leaves whatever was there untouched.
class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    // Checks that the output can be made and sets up what it is built in,
    // before the run reads a frame; raises FileError when it cannot.
    virtual void prepare() {}
    // Creates the output (preparing it first when that was not done), or
    // raises FileError.
    virtual OutputStream& create() = 0;
    // Closes the output and puts it in place, or raises FileError.
    virtual void finish() = 0;
    // Closes and drops the output, if there is one.
    virtual void discard() noexcept = 0;
    // The name "Saving as " shows.
    virtual const std::string& name() const = 0;
};

// The output for the FLC file named outputName ("-": standard output),
// which must not be the movie read (input, when known).  A regular file or a
// name that does not exist yet is written as FileOutputTarget does; anything
// else as StreamOutputTarget does.
std::unique_ptr<OutputTarget> makeOutputTarget(const std::string& outputName, std::optional<FileIdentity> input);

// Writes into a temporary file beside outputName and renames it over
// outputName once the file is complete.  Every signal whose default action
// ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL) removes the temporary file
// first; a signal that was ignored when the program started stays ignored.
class FileOutputTarget final : public OutputTarget {
public:
    explicit FileOutputTarget(std::string outputName, std::optional<FileIdentity> input = std::nullopt);
    ~FileOutputTarget() override;
    void prepare() override;
    OutputStream& create() override;
    void finish() override;
    void discard() noexcept override;
    const std::string& name() const override { return outputName_; }

private:
    std::string outputName_;
    std::optional<FileIdentity> input_;
    std::string temporaryName_;
    int temporaryDescriptor_ = -1;
    std::unique_ptr<FileOutput> output_;
};

// Writes into an unnamed temporary file in the system's temporary folder
// ($TMPDIR, or /tmp) and, once the file is complete (its header written
// last), copies it front to back into the output: a FIFO's reader, a
// device, standard output.  The temporary file has no name from the moment
// it is made, so no way out of the run, a signal or a crash, leaves it
// behind.  The output is opened when the target is prepared: a FIFO's
// reader is met then, and sees the end of the stream if the run fails.
class StreamOutputTarget final : public OutputTarget {
public:
    StreamOutputTarget(std::string outputName, std::optional<FileIdentity> input);
    ~StreamOutputTarget() override;
    void prepare() override;
    OutputStream& create() override;
    void finish() override;
    void discard() noexcept override;
    const std::string& name() const override { return outputName_; }

private:
    void copyIntoOutput();
    void closeOutput() noexcept;

    std::string outputName_;
    std::optional<FileIdentity> input_;
    int outputDescriptor_ = -1;
    int temporaryDescriptor_ = -1;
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

}  // namespace reelpack
