// pipefeed FILE: sends FILE to standard output, a pipe, without copying it
// through this process: splice(2) hands the file's cached pages to the
// pipe.  The benchmarks feed reelpack's standard input with it, so that the
// time measured is reelpack's own and not that of a feeder such as cat,
// which copies every byte twice (file to memory, memory to pipe) and then
// sets the pace.  Where splice is missing or refused, it copies.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool copyRest(int input) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pipefeed FILE\n");
        return 2;
    }
    const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        std::fprintf(stderr, "pipefeed: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
#if defined(__linux__)
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    for (;;) {
        const ssize_t moved = ::splice(input, nullptr, STDOUT_FILENO, nullptr, 1 << 20, SPLICE_F_MORE);
        if (moved == 0) return 0;
        if (moved < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS) break;  // not a pipe, or no splice here
            return 1;
        }
    }
#endif
    return copyRest(input) ? 0 : 1;
}
