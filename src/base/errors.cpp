// The system's reasons, as messages quote them.
#include "base/errors.h"

#include <cstring>

namespace reelpack {

std::string systemReason(int errorNumber) { return std::string(": ") + std::strerror(errorNumber); }

}  // namespace reelpack
