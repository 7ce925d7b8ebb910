// outputsafety: the temporary file, its rename or copy, and the signals.
#include "io/outputsafety.h"

#include "base/console.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace reelpack {

namespace {

// The signals whose default action ends the process and that a user or the
// system may send during a run.  SIGPIPE and SIGXFSZ are not here: they are
// ignored for the whole run (prepareProcess).
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};

// The temporary file a signal must remove.  Plain storage, so that the
// signal handler touches nothing but async-signal-safe calls.
char gTemporaryPath[PATH_MAX + 1];
volatile std::sig_atomic_t gTemporaryActive = 0;

// Clears the progress line (one write of a constant), removes the temporary
// file and ends the process as the signal would have.
extern "C" void removeTemporaryAndDie(int signalNumber) {
    if (gPassingLineShown) {
        static const char kClearLine[] = "\r\033[K";
        const ssize_t ignored = ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
        (void)ignored;
    }
    if (gTemporaryActive) ::unlink(gTemporaryPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Every ending signal goes through removeTemporaryAndDie from now on.  A
// signal the program was started with ignored (nohup, a background job of a
// shell) stays ignored: the run goes on and finishes the file.
void guardRun() {
    static bool guarded = false;
    if (guarded) return;
    guarded = true;
    for (int signalNumber : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        std::signal(signalNumber, removeTemporaryAndDie);
    }
}

void guardTemporary(const std::string& path) {
    if (path.size() > PATH_MAX) return;
    gTemporaryActive = 0;
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
    gTemporaryActive = 1;
    guardRun();
}

void releaseTemporary() { gTemporaryActive = 0; }

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Opens /dev/null on a standard descriptor that is closed.  open() takes the
// lowest free number, so calling this for 0, 1 and 2 in order fills exactly
// the closed ones.
void fillClosedDescriptor(int descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return;
    const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
        ::dup2(opened, descriptor);
        ::close(opened);
    }
}

// Blocks the ending signals for as long as it lives, so that no signal comes
// between making a temporary file and guarding it.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
        ::sigprocmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// The same file as the movie read: writing it would destroy the movie.
void refuseTheInput(const std::string& outputName, const std::optional<FileIdentity>& input,
                    const std::optional<FileIdentity>& output) {
    if (input && output && *input == *output) throw FileError("the output " + outputName + " is the input movie");
}

// What stands under the name now, following symbolic links; nothing when
// the name does not exist.  Raises FileError when the name cannot be looked
// up (a path through a file, a folder without permission).
std::optional<struct stat> statusOfName(const std::string& name) {
    struct stat status;
    if (::stat(name.c_str(), &status) == 0) return status;
    if (errno == ENOENT) return std::nullopt;
    throw FileError("cannot create " + name + systemReason(errno));
}

// A local socket is not opened but connected to, as a stream.
int connectToSocket(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path) throw FileError("cannot create " + name + systemReason(ENAMETOOLONG));
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw FileError("cannot create " + name + systemReason(errno));
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int errorNumber = errno;
        ::close(descriptor);
        throw FileError("cannot create " + name + systemReason(errorNumber));
    }
    return descriptor;
}

// Opens an output that is not a regular file for writing.  Blocks until a
// FIFO has a reader, as every writer of one does.
int openStream(const std::string& name) {
    struct stat status;
    if (::stat(name.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return connectToSocket(name);
    int descriptor = -1;
    do {
        descriptor = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throw FileError("cannot create " + name + systemReason(errno));
    return descriptor;
}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

std::unique_ptr<OutputTarget> makeOutputTarget(const std::string& outputName, std::optional<FileIdentity> input) {
    struct stat status;
    const bool stream = outputName == "-" || (::stat(outputName.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                                             !S_ISDIR(status.st_mode));
    if (stream) return std::make_unique<StreamOutputTarget>(outputName, input);
    return std::make_unique<FileOutputTarget>(outputName, input);
}

void prepareProcess() {
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) fillClosedDescriptor(descriptor);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// ---- FileOutputTarget ----

FileOutputTarget::FileOutputTarget(std::string outputName, std::optional<FileIdentity> input)
    : outputName_(std::move(outputName)), input_(input) {}

FileOutputTarget::~FileOutputTarget() { discard(); }

// The name is checked and the temporary file made beside it now, so that a
// folder that is missing or not writable ends the run before a frame is read.
void FileOutputTarget::prepare() {
    if (temporaryDescriptor_ >= 0) return;
    if (const std::optional<struct stat> existing = statusOfName(outputName_)) {
        if (S_ISDIR(existing->st_mode)) throw FileError("cannot create " + outputName_ + systemReason(EISDIR));
        refuseTheInput(outputName_, input_,
                       FileIdentity{static_cast<std::uint64_t>(existing->st_dev),
                                    static_cast<std::uint64_t>(existing->st_ino)});
    }
    std::string pattern = folderOf(outputName_) + "/.reelpack-XXXXXX";
    int descriptor = -1;
    int errorNumber = 0;
    {
        EndingSignalsHeld held;
        descriptor = ::mkstemp(pattern.data());
        errorNumber = errno;
        if (descriptor >= 0) {
            temporaryName_ = pattern;
            guardTemporary(temporaryName_);
        }
    }
    if (descriptor < 0) throw FileError("cannot create " + outputName_ + systemReason(errorNumber));
    // mkstemp makes the file private; the finished file gets the permissions
    // that creating it under its own name would have given.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    temporaryDescriptor_ = descriptor;
}

OutputStream& FileOutputTarget::create() {
    prepare();
    output_ = std::make_unique<FileOutput>(temporaryDescriptor_, outputName_);
    temporaryDescriptor_ = -1;  // the stream owns it now
    return *output_;
}

void FileOutputTarget::finish() {
    if (!output_) throw FileError("no output to finish");
    output_->close();
    output_.reset();
    if (::rename(temporaryName_.c_str(), outputName_.c_str()) != 0) {
        throw FileError("cannot put the output in place as " + outputName_ + systemReason(errno));
    }
    temporaryName_.clear();
    releaseTemporary();
}

void FileOutputTarget::discard() noexcept {
    output_.reset();
    if (temporaryDescriptor_ >= 0) {
        ::close(temporaryDescriptor_);
        temporaryDescriptor_ = -1;
    }
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
        releaseTemporary();
    }
}

// ---- StreamOutputTarget ----

StreamOutputTarget::StreamOutputTarget(std::string outputName, std::optional<FileIdentity> input)
    : outputName_(std::move(outputName)), input_(input) {}

StreamOutputTarget::~StreamOutputTarget() { discard(); }

void StreamOutputTarget::prepare() {
    if (temporaryDescriptor_ >= 0 || output_) return;
    guardRun();
    if (outputDescriptor_ < 0) {
        if (outputName_ == "-") {
            outputDescriptor_ = STDOUT_FILENO;
        } else {
            outputDescriptor_ = openStream(outputName_);
        }
        refuseTheInput(outputName_, input_, identityOf(outputDescriptor_));
    }
    const std::string folder = temporaryFolder();
    std::string pattern = folder + "/reelpack-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
        throw FileError("cannot create a temporary file in " + folder + " for " + outputName_ + systemReason(errno));
    }
    ::unlink(pattern.c_str());
    temporaryDescriptor_ = descriptor;
}

OutputStream& StreamOutputTarget::create() {
    prepare();
    // The stream gets a descriptor of its own, closed when it is finished;
    // the target keeps the other to read the finished file back.
    const int descriptor = ::dup(temporaryDescriptor_);
    if (descriptor < 0) throw FileError("cannot create " + outputName_ + systemReason(errno));
    output_ = std::make_unique<FileOutput>(descriptor, "the temporary file in " + temporaryFolder() + " for " + outputName_);
    return *output_;
}

void StreamOutputTarget::finish() {
    if (!output_) throw FileError("no output to finish");
    output_->close();
    output_.reset();
    copyIntoOutput();
    ::close(temporaryDescriptor_);
    temporaryDescriptor_ = -1;
    const int descriptor = outputDescriptor_;
    outputDescriptor_ = -1;
    if (descriptor != STDOUT_FILENO && ::close(descriptor) != 0 && errno != EINTR) {
        throw FileError("cannot write " + outputName_ + systemReason(errno));
    }
}

// The finished file, front to back, in blocks of a megabyte.
void StreamOutputTarget::copyIntoOutput() {
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::uint8_t> block(kBlock);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(temporaryDescriptor_, block.data(), kBlock, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError("cannot read back the temporary file for " + outputName_ + systemReason(errno));
        if (got == 0) return;
        offset += got;
        int errorNumber = 0;
        if (writeAll(outputDescriptor_, block.data(), static_cast<std::size_t>(got), errorNumber) <
            static_cast<std::size_t>(got)) {
            throw FileError("cannot write " + outputName_ + systemReason(errorNumber));
        }
    }
}

void StreamOutputTarget::closeOutput() noexcept {
    if (outputDescriptor_ >= 0 && outputDescriptor_ != STDOUT_FILENO) ::close(outputDescriptor_);
    outputDescriptor_ = -1;
}

// The temporary file has no name: closing it is all it takes.  A FIFO's
// reader sees the end of the stream.
void StreamOutputTarget::discard() noexcept {
    output_.reset();
    if (temporaryDescriptor_ >= 0) ::close(temporaryDescriptor_);
    temporaryDescriptor_ = -1;
    closeOutput();
}

OutputStream& MemoryOutputTarget::create() {
    output_ = std::make_unique<MemoryOutput>();
    output_->failAfter(failAfter_);
    return *output_;
}

}  // namespace reelpack
