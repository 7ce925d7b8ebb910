// The file layer: input files and standard input (a pipe read ahead), output files,
// memory streams, and the record reads and writes every header and body passes through.
#include "io/filelayer.h"

#include "io/readahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelpack {

namespace {

// Large enough that the many small header writes and the frame reads cost
// one system call per megabyte or so.
constexpr std::size_t kStreamBufferSize = 1 << 20;

}  // namespace

std::size_t readRecords(InputStream& in, std::uint8_t* target, std::size_t count,
                        std::size_t recordSize) {
    const std::size_t byteCount = count * recordSize;
    if (byteCount == 0) return 0;
    return in.read(target, byteCount);
}

void writeRecords(OutputStream& out, const std::uint8_t* source, std::size_t count,
                  std::size_t recordSize, const char* recordType) {
    const std::size_t byteCount = count * recordSize;
    if (byteCount == 0) return;
    const std::size_t written = out.write(source, byteCount);
    if (written != byteCount) {
        const std::string failure = out.failure();
        if (!failure.empty()) throw FileError(failure);
        throw FileError("wrote " + std::to_string(written / recordSize) + " of " +
                        std::to_string(count) + " " + recordType + " records");
    }
}

std::optional<FileIdentity> identityOf(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void skipForward(InputStream& in, std::uint64_t count) {
    if (count != 0) in.skip(count);
}

// ---- FileInput ----

FileInput::FileInput(const std::string& name) : name_(name) {
    file_ = std::fopen(name.c_str(), "rb");
    if (file_ == nullptr) throw FileError("cannot open " + name + systemReason(errno));
    start();
}

FileInput::FileInput(StandardInput) : name_("-"), file_(stdin) { start(); }

void FileInput::start() {
    struct stat status;
    seekable_ = ::fstat(::fileno(file_), &status) == 0 && S_ISREG(status.st_mode);
#if defined(F_SETPIPE_SZ)
    // A larger pipe lets the writer run ahead by a frame or so, instead of
    // waking the two processes in turn for every 64 KiB.
    if (S_ISFIFO(status.st_mode)) ::fcntl(::fileno(file_), F_SETPIPE_SZ, 1 << 20);
#endif
    if (!seekable_) {
        startReadingAhead();
        return;
    }
    // fopen succeeds on a directory; the first read would fail.  Find out now.
    int probe = std::fgetc(file_);
    if (probe == EOF) {
        if (std::ferror(file_)) {
            const int errorNumber = errno;
            std::fclose(file_);
            file_ = nullptr;
            throw FileError("cannot read " + name_ + systemReason(errorNumber));
        }
        pastEnd_ = true;
    } else {
        std::ungetc(probe, file_);
    }
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBufferSize);
}

// Everything but a regular file is read on the reader thread, straight from
// the descriptor (stdio never reads it).  The first read happens now, so that
// an input that cannot be read at all (a directory) fails here as a file does.
void FileInput::startReadingAhead() {
    try {
        readAhead_ = std::make_unique<ReadAhead>(::fileno(file_), name_);
        if (readAhead_->waitForInput() == 0) pastEnd_ = true;
    } catch (const FileError&) {
        readAhead_.reset();
        std::fclose(file_);
        file_ = nullptr;
        throw;
    }
}

FileInput::~FileInput() {
    readAhead_.reset();  // the thread reads the descriptor fclose closes
    if (file_ != nullptr) std::fclose(file_);
}

std::optional<FileIdentity> FileInput::identity() const {
    if (file_ == nullptr) return std::nullopt;
    return identityOf(::fileno(file_));
}

void FileInput::close() {
    if (file_ == nullptr) return;
    readAhead_.reset();
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) throw FileError("cannot close " + name_ + systemReason(errno));
}

std::size_t FileInput::read(std::uint8_t* target, std::size_t count) {
    if (file_ == nullptr) throw FileError("read from a closed file");
    std::size_t delivered = 0;
    if (!pastEnd_) {
        if (readAhead_) {
            delivered = readAhead_->read(target, count);
        } else {
            delivered = std::fread(target, 1, count, file_);
            if (delivered < count && std::ferror(file_)) {
                throw FileError("cannot read " + name_ + systemReason(errno));
            }
        }
        if (delivered < count) pastEnd_ = true;
    }
    position_ += count;
    return delivered;
}

void FileInput::skip(std::uint64_t count) {
    if (file_ == nullptr) throw FileError("seek in a closed file");
    if (pastEnd_) {
        position_ += count;
        return;
    }
    if (!seekable_) {
        dropForward(count);
        return;
    }
    position_ += count;
    // Seek to the absolute target: fseeko takes a signed offset, and a target
    // beyond the end of the file is allowed (later reads deliver nothing).
    if (position_ > static_cast<std::uint64_t>(INT64_MAX) ||
        fseeko(file_, static_cast<off_t>(position_), SEEK_SET) != 0) {
        throw FileError("cannot seek in " + name_);
    }
}

void FileInput::goBackTo(std::uint64_t position) {
    if (file_ == nullptr || !seekable_ || position > static_cast<std::uint64_t>(INT64_MAX) ||
        fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
        throw FileError("cannot seek in " + name_ + systemReason(errno));
    }
    std::clearerr(file_);
    position_ = position;
    pastEnd_ = false;
}

// Read by the descriptor: the stream's buffer and position stay as they are.
std::size_t FileInput::readAt(std::uint64_t position, std::uint8_t* target, std::size_t count) {
    if (file_ == nullptr || !seekable_ || position > static_cast<std::uint64_t>(INT64_MAX)) {
        throw FileError("cannot read " + name_ + " out of order");
    }
    std::size_t delivered = 0;
    while (delivered < count) {
        const ssize_t got = ::pread(::fileno(file_), target + delivered, count - delivered,
                                    static_cast<off_t>(position + delivered));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError("cannot read " + name_ + systemReason(errno));
        if (got == 0) break;
        delivered += static_cast<std::size_t>(got);
    }
    return delivered;
}

std::optional<std::uint64_t> FileInput::size() const {
    struct stat status;
    if (file_ == nullptr || !seekable_ || ::fstat(::fileno(file_), &status) != 0 || status.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// A pipe cannot seek: the bytes are read and dropped.
void FileInput::dropForward(std::uint64_t count) {
    if (readAhead_->drop(count) < count) pastEnd_ = true;
    position_ += count;  // what lies past the end counts too
}

// ---- FileOutput ----

FileOutput::FileOutput(int descriptor, std::string name)
    : name_(std::move(name)), descriptor_(descriptor), buffer_(kStreamBufferSize) {}

FileOutput::~FileOutput() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t writeAll(int descriptor, const std::uint8_t* source, std::size_t count, int& errorNumber) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(descriptor, source + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errorNumber = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool FileOutput::flushBuffer() {
    int errorNumber = 0;
    if (writeAll(descriptor_, buffer_.data(), buffered_, errorNumber) < buffered_) {
        fail(errorNumber);
        return false;
    }
    buffered_ = 0;
    return true;
}

void FileOutput::fail(int errorNumber) {
    failed_ = true;
    if (errorNumber_ == 0) errorNumber_ = errorNumber;
}

std::string FileOutput::failure() const {
    if (errorNumber_ == 0) return {};
    return "cannot write " + name_ + systemReason(errorNumber_);
}

std::size_t FileOutput::write(const std::uint8_t* source, std::size_t count) {
    if (descriptor_ < 0 || failed_) return 0;
    if (buffered_ + count <= buffer_.size()) {
        std::memcpy(buffer_.data() + buffered_, source, count);
        buffered_ += count;
        position_ += count;
        return count;
    }
    if (!flushBuffer()) {
        failed_ = true;
        return 0;
    }
    if (count < buffer_.size()) {
        std::memcpy(buffer_.data(), source, count);
        buffered_ = count;
        position_ += count;
        return count;
    }
    // A large body goes straight to the file.
    int errorNumber = 0;
    const std::size_t done = writeAll(descriptor_, source, count, errorNumber);
    if (done < count) fail(errorNumber);
    position_ += done;
    return done;
}

void FileOutput::seekTo(std::uint64_t offset) {
    if (descriptor_ < 0 || failed_ || !flushBuffer() ||
        offset > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        fail(errno);
        throw FileError("cannot seek in " + name_ + systemReason(errno));
    }
    position_ = offset;
}

void FileOutput::close() {
    if (descriptor_ < 0) return;
    const bool flushed = !failed_ && flushBuffer();
    const int descriptor = descriptor_;
    descriptor_ = -1;
    const bool closed = ::close(descriptor) == 0;
    if (!closed) fail(errno);
    if (!flushed || !closed) throw FileError(failure().empty() ? "cannot write " + name_ : failure());
}

// ---- memory streams ----

std::size_t MemoryInput::read(std::uint8_t* target, std::size_t count) {
    std::size_t delivered = 0;
    if (position_ < bytes_.size()) {
        delivered = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, bytes_.size() - position_));
        std::memcpy(target, bytes_.data() + position_, delivered);
    }
    position_ += count;
    return delivered;
}

std::size_t MemoryInput::readAt(std::uint64_t position, std::uint8_t* target, std::size_t count) {
    if (position >= bytes_.size()) return 0;
    const auto delivered = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - position));
    std::memcpy(target, bytes_.data() + position, delivered);
    return delivered;
}

void MemoryInput::skip(std::uint64_t count) {
    position_ = count > UINT64_MAX - position_ ? UINT64_MAX : position_ + count;
}

std::size_t MemoryOutput::write(const std::uint8_t* source, std::size_t count) {
    std::size_t taken = count;
    if (position_ >= limit_) taken = 0;
    else if (count > limit_ - position_) taken = static_cast<std::size_t>(limit_ - position_);
    if (position_ + taken > bytes_.size()) bytes_.resize(position_ + taken);
    if (taken != 0) std::memcpy(bytes_.data() + position_, source, taken);
    position_ += taken;
    return taken;
}

void MemoryOutput::seekTo(std::uint64_t offset) {
    if (offset > bytes_.size()) throw FileError("seek past the end of the output");
    position_ = offset;
}

}  // namespace reelpack
