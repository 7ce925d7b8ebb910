// Starting the helper threads with every signal blocked, so that signals reach the run's own thread.
#include "base/quietthread.h"

#include <csignal>
#include <pthread.h>

namespace reelpack {

// A new thread inherits the signal mask of the one that starts it: the mask
// is full for that moment only.
std::thread startQuietThread(std::function<void()> body) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread thread(std::move(body));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

}  // namespace reelpack
