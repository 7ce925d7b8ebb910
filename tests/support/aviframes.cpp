#include "aviframes.h"

#include <algorithm>
#include <cstring>

namespace reelpack::testing {

namespace {

bool isId(const std::uint8_t* at, const char* id) { return std::memcmp(at, id, 4) == 0; }

// Walks the chunks in [begin, end); calls visit(id, data, size, insideMovieList)
// for every chunk that is not a list.
template <typename Visit>
void walk(const Bytes& file, std::size_t begin, std::size_t end, bool insideMovieList, Visit& visit) {
    std::size_t position = begin;
    while (position < end && end - position >= 8) {
        const std::uint8_t* head = file.data() + position;
        const std::size_t size = readU32(file, position + 4);
        const std::size_t dataBegin = position + 8;
        if (size > end - dataBegin) return;
        if ((isId(head, "RIFF") || isId(head, "LIST")) && size >= 4) {
            walk(file, dataBegin + 4, dataBegin + size, insideMovieList || isId(head + 8, "movi"), visit);
        } else {
            visit(head, file.data() + dataBegin, size, insideMovieList);
        }
        position = dataBegin + size + (size & 1u);
    }
}

}  // namespace

std::vector<std::span<const std::uint8_t>> movieChunks(const Bytes& file, aviwrite::FourCC id) {
    std::vector<std::span<const std::uint8_t>> chunks;
    auto visit = [&](const std::uint8_t* head, const std::uint8_t* data, std::size_t size, bool inMovieList) {
        if (inMovieList && std::equal(id.bytes.begin(), id.bytes.end(), head)) chunks.emplace_back(data, size);
    };
    walk(file, 0, file.size(), false, visit);
    return chunks;
}

Bytes moviePaletteRgb(const Bytes& file) {
    Bytes palette;
    bool found = false;
    auto visit = [&](const std::uint8_t* head, const std::uint8_t* data, std::size_t size, bool) {
        if (found || !isId(head, "strf") || size < aviwrite::BitmapInfoHeader::kSize) return;
        found = true;
        const std::size_t headerSize = std::min<std::size_t>(data[0] | data[1] << 8, size);
        const unsigned bitCount = data[14] | data[15] << 8;
        std::size_t entries = static_cast<std::size_t>(data[32]) | data[33] << 8;
        if (entries == 0 && bitCount <= 8) entries = std::size_t{1} << bitCount;
        entries = std::min(entries, (size - headerSize) / 4);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint8_t* entry = data + headerSize + 4 * i;
            palette.insert(palette.end(), {entry[2], entry[1], entry[0]});
        }
    };
    walk(file, 0, file.size(), false, visit);
    return palette;
}

}  // namespace reelpack::testing
