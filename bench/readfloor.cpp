// readfloor FILE: reads FILE with fread in 1 MiB blocks and does nothing
// else -- the cost floor a converter of that file is measured against.
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readfloor FILE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "readfloor: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> block(1 << 20);
    unsigned long long total = 0;
    unsigned checksum = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        if (got == 0) break;
        total += got;
        checksum += block[0];  // keeps the read from being optimised away
    }
    std::fclose(file);
    std::printf("%llu %u\n", total, checksum);
    return 0;
}
