// A buffer for bytes read from a file, placed in memory at the same offset
// within a page as they lie in the file.
//
// A read copies the bytes out of the kernel's page cache, page by page.
// When the target lies a few bytes past the source's place in its page,
// each load of the copy meets a store just made to an address equal in its
// low 12 bits, and waits for it (4K aliasing): the copy runs at a third of
// its speed.  A movie whose chunks are padded to 2048-byte sectors, as many
// CD-ROM era files are, read into a buffer that starts 16 bytes into a page
// (as large blocks from malloc do) meets this on every frame: its 24-bit
// 640 x 480 frames took 96 ms to convert instead of 56.  Placed like this, a
// frame's bytes travel page onto page, whatever the movie's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace reelpack {

class PlacedBytes {
public:
    static constexpr std::size_t kPage = 4096;

    // Room for count bytes at any place, so that later frames of that size
    // find the buffer sized.
    void reserve(std::size_t count) { storage_.reserve(count + kPage - 1); }

    // Makes room for count bytes that lie at filePosition in the file and
    // returns where they go, data() from now on.  The bytes there are
    // undefined until read (left from earlier frames, or 0).
    std::uint8_t* place(std::uint64_t filePosition, std::size_t count) {
        if (storage_.size() < count + kPage - 1) storage_.resize(count + kPage - 1);
        const auto start = reinterpret_cast<std::uintptr_t>(storage_.data());
        offset_ = static_cast<std::size_t>((filePosition - start) & (kPage - 1));
        size_ = count;
        return storage_.data() + offset_;
    }

    const std::uint8_t* data() const { return storage_.data() + offset_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data(), size_}; }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

}  // namespace reelpack
