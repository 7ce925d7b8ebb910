#include "outputsafety.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

extern "C" void removeTemporaryAndDie(int signalNumber) {
    if (gTemporaryActive) ::unlink(gTemporaryPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void guardTemporary(const std::string& path) {
    if (path.size() > PATH_MAX) return;
    gTemporaryActive = 0;
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
    gTemporaryActive = 1;
    // A signal the program was started with ignored (nohup, a background job
    // of a shell) stays ignored: the run goes on and finishes the file.
    for (int signalNumber : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        std::signal(signalNumber, removeTemporaryAndDie);
    }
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

}  // namespace

void prepareProcess() {
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) fillClosedDescriptor(descriptor);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

FileOutputTarget::FileOutputTarget(std::string outputName) : outputName_(std::move(outputName)) {}

FileOutputTarget::~FileOutputTarget() { discard(); }

OutputStream& FileOutputTarget::create() {
    std::string pattern = folderOf(outputName_) + "/.reelpack-XXXXXX";
    // No signal between creating the file and guarding it.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    const int descriptor = ::mkstemp(pattern.data());
    const int errorNumber = errno;
    if (descriptor >= 0) {
        temporaryName_ = pattern;
        guardTemporary(temporaryName_);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (descriptor < 0) throw FileError("cannot create " + outputName_ + systemReason(errorNumber));
    // mkstemp makes the file private; the finished file gets the permissions
    // that creating it under its own name would have given.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    output_ = std::make_unique<FileOutput>(descriptor, outputName_);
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
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
        releaseTemporary();
    }
}

OutputStream& MemoryOutputTarget::create() {
    output_ = std::make_unique<MemoryOutput>();
    output_->failAfter(failAfter_);
    return *output_;
}

}  // namespace reelpack
