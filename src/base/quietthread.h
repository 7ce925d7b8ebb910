// Threads that never take a signal.
//
// The run's signal handlers (outputsafety.h) remove the temporary file and
// end the process.  They are meant for the thread that runs the conversion;
// a helper thread started here blocks every signal, so each one reaches the
// run as it would without it.
#pragma once

#include <functional>
#include <thread>

namespace reelpack {

// Starts body on a new thread with every signal blocked.  Throws
// std::system_error when no thread can be started.
std::thread startQuietThread(std::function<void()> body);

}  // namespace reelpack
