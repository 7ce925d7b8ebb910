// The two ways a run ends early on purpose.  A FileError is a file that
// cannot be opened, created, read, written, sought in or closed; a
// RunFailure is a foreseen end that is not a file error (a movie the
// program does not convert): one line for the listing, and the reason
// standard error gives (the same line unless one is given that says more).
// Both end the run with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace reelpack {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RunFailure : public std::runtime_error {
public:
    explicit RunFailure(const std::string& line, std::string reason = {})
        : std::runtime_error(line), reason_(std::move(reason)) {}
    // The line for standard error, without the program's name.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// The system's reason for a failed call: ": " and strerror(errorNumber).
std::string systemReason(int errorNumber);

}  // namespace reelpack
