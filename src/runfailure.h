// A foreseen end of a run that is not a file error: one line for the user,
// status 1.
#pragma once

#include <stdexcept>

namespace reelpack {

class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace reelpack
