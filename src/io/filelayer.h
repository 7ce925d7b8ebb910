// The file layer: byte streams in and out, and the two record operations
// through which every header, palette and body passes.
//
// Records travel as their byte images (little-endian, packed).  A read that
// meets the end of the input is no error: it delivers what is left and leaves
// the rest of the target untouched.  Everything else that goes wrong with a
// file raises FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/errors.h"

namespace reelpack {

// Which file an open descriptor or a name stands for: two names or
// descriptors of one file (hard links, symbolic links, "./name") have one
// identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open descriptor, or nothing when fstat fails.
std::optional<FileIdentity> identityOf(int descriptor);

// A byte array that carries its length.  Setting the length keeps the bytes up
// to the smaller of the two lengths and fills the added ones with 0.
using ByteBuffer = std::vector<std::uint8_t>;

// A forward-only input.  position() counts every byte read or skipped from the
// start, even past the end of the data.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Reads up to count bytes; fewer only at the end of the input.
    virtual std::size_t read(std::uint8_t* target, std::size_t count) = 0;
    // Moves forward by count bytes; a position past the end is allowed.
    virtual void skip(std::uint64_t count) = 0;
    virtual std::uint64_t position() const = 0;
    // Whether the input can be read again from an earlier position (a file
    // can; a pipe cannot), and going back there.
    virtual bool canGoBack() const { return false; }
    virtual void goBackTo(std::uint64_t) { throw FileError("this input cannot be read twice"); }
    // For an input that can go back: reads up to count bytes from position
    // on, without moving the read position; fewer only at the end of the
    // input.
    virtual std::size_t readAt(std::uint64_t, std::uint8_t*, std::size_t) {
        throw FileError("this input cannot be read out of order");
    }
    // How many bytes the input holds now, when it can tell (a file can).
    virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
    // Whether a read or a skip has asked for bytes past the end of the input.
    virtual bool endReached() const = 0;
};

// An output written front to back.  seekTo() exists for the one writer that
// patches its header once the file is complete.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Returns the number of bytes taken; fewer than count means failure.
    virtual std::size_t write(const std::uint8_t* source, std::size_t count) = 0;
    virtual std::uint64_t position() const = 0;
    virtual void seekTo(std::uint64_t offset) = 0;
    // After a write fell short: what failed and the system's reason
    // ("cannot write NAME: No space left on device"), or "" when unknown.
    virtual std::string failure() const { return {}; }
};

// Reads the byte image of count records of recordSize bytes with one read.
// Returns the bytes delivered; the rest of target keeps its bytes.
std::size_t readRecords(InputStream& in, std::uint8_t* target, std::size_t count,
                        std::size_t recordSize = 1);

// Writes the byte image of count records with one write.  A short write raises
// FileError naming the records written and asked for and their type.
void writeRecords(OutputStream& out, const std::uint8_t* source, std::size_t count,
                  std::size_t recordSize, const char* recordType);

// Moves the read position forward by count bytes.
void skipForward(InputStream& in, std::uint64_t count);

class ReadAhead;

// An input file opened with mode "rb" and read through a large buffer, or
// standard input.  A pipe (anything but a regular file) is read ahead on a
// second thread (readahead.h) and strictly forward: skipping reads and drops.
class FileInput final : public InputStream {
public:
    explicit FileInput(const std::string& name);
    // Standard input, named "-" in messages.
    struct StandardInput {};
    explicit FileInput(StandardInput);
    ~FileInput() override;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    std::size_t read(std::uint8_t* target, std::size_t count) override;
    void skip(std::uint64_t count) override;
    std::uint64_t position() const override { return position_; }
    bool canGoBack() const override { return seekable_; }
    void goBackTo(std::uint64_t position) override;
    std::size_t readAt(std::uint64_t position, std::uint8_t* target, std::size_t count) override;
    std::optional<std::uint64_t> size() const override;
    bool endReached() const override { return pastEnd_; }
    void close();
    // The file read, when the system can tell.
    std::optional<FileIdentity> identity() const;

private:
    void start();
    void startReadingAhead();
    void dropForward(std::uint64_t count);

    std::string name_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<ReadAhead> readAhead_;  // for a pipe
    std::uint64_t position_ = 0;
    bool seekable_ = true;  // a regular file; a pipe is not
    bool pastEnd_ = false;
};

// Writes count bytes to descriptor, again after an interruption or a write
// that took part of them.  Returns how many it wrote: all of them, or fewer
// with errorNumber set (ENOSPC for a write that took nothing without an
// error: a full disk).
std::size_t writeAll(int descriptor, const std::uint8_t* source, std::size_t count, int& errorNumber);

// An output file opened for binary writing over an open descriptor; name is
// the one its messages show.
class FileOutput final : public OutputStream {
public:
    FileOutput(int descriptor, std::string name);
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    std::size_t write(const std::uint8_t* source, std::size_t count) override;
    std::uint64_t position() const override { return position_; }
    void seekTo(std::uint64_t offset) override;
    // Flushes and closes; a failure raises FileError.
    void close();
    const std::string& name() const { return name_; }
    std::string failure() const override;

private:
    bool flushBuffer();
    void fail(int errorNumber);

    std::string name_;
    int descriptor_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t position_ = 0;
    bool failed_ = false;
    int errorNumber_ = 0;  // errno of the failed write
};

// Inputs and outputs held in memory, for tests and the fuzzer.
class MemoryInput final : public InputStream {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* target, std::size_t count) override;
    void skip(std::uint64_t count) override;
    std::uint64_t position() const override { return position_; }
    bool canGoBack() const override { return true; }
    void goBackTo(std::uint64_t position) override { position_ = position; }
    std::size_t readAt(std::uint64_t position, std::uint8_t* target, std::size_t count) override;
    std::optional<std::uint64_t> size() const override { return bytes_.size(); }
    bool endReached() const override { return position_ > bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

class MemoryOutput final : public OutputStream {
public:
    std::size_t write(const std::uint8_t* source, std::size_t count) override;
    std::uint64_t position() const override { return position_; }
    void seekTo(std::uint64_t offset) override;
    const ByteBuffer& bytes() const { return bytes_; }
    // Makes every write from now on fall short (to test failure paths).
    void failAfter(std::uint64_t byteCount) { limit_ = byteCount; }

private:
    ByteBuffer bytes_;
    std::uint64_t position_ = 0;
    std::uint64_t limit_ = UINT64_MAX;
};

}  // namespace reelpack
