// A foreseen end of a run that is not a file error: one line for the
// listing, and the reason standard error gives (the same line unless one
// is given that says more), status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace reelpack {

class RunFailure : public std::runtime_error {
public:
    explicit RunFailure(const std::string& line, std::string reason = {})
        : std::runtime_error(line), reason_(std::move(reason)) {}
    // The line for standard error, without the program's name.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

}  // namespace reelpack
