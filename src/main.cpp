// reelpack [option] movie.avi: converts an AVI movie into movie.avi.flc.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "run/reelpack.h"

int main(int argc, char** argv) {
    reelpack::prepareProcess();
    std::vector<std::string> arguments(argv, argv + argc);
    reelpack::Console console(stdout, false, stderr);
    try {
        return reelpack::runReelpack(arguments, console);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "reelpack: %s\n", error.what());
        return reelpack::kStatusFailed;
    }
}
