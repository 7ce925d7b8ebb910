// A chunk body written front to back into a buffer of fixed capacity, for
// the line-delta encoders of FLC and FLI.
//
// A write that does not fit is dropped and marks the body as overflowed;
// the encoder then gives up, so the dropped bytes never matter and nothing
// is ever written past the capacity.  Words are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace reelpack {

class BodyWriter {
public:
    BodyWriter(std::uint8_t* output, std::size_t capacity) : output_(output), capacity_(capacity) {}

    void putByte(std::uint8_t value) {
        if (!fits(1)) return;
        output_[length_++] = value;
    }
    void putWord(std::uint16_t value) {
        if (!fits(2)) return;
        output_[length_] = static_cast<std::uint8_t>(value & 0xFF);
        output_[length_ + 1] = static_cast<std::uint8_t>(value >> 8);
        length_ += 2;
    }
    void putBytes(const std::uint8_t* source, std::size_t count) {
        if (!fits(count)) return;
        std::memcpy(output_ + length_, source, count);
        length_ += count;
    }
    // Where `count` bytes that fit may be written directly, or nullptr when
    // they do not fit; grow() then counts the bytes written there.
    std::uint8_t* reserve(std::size_t count) {
        if (overflowed_ || count > capacity_ - length_) return nullptr;
        return output_ + length_;
    }
    void grow(std::size_t count) { length_ += count; }
    // Fill in a byte or a word reserved earlier (a count known only later).
    void patchByte(std::size_t at, std::uint8_t value) {
        if (at + 1 > length_) return;
        output_[at] = value;
    }
    void patchWord(std::size_t at, std::uint16_t value) {
        if (at + 2 > length_) return;
        output_[at] = static_cast<std::uint8_t>(value & 0xFF);
        output_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    // Drops what was written from `at` on (to code it again otherwise).
    void rewind(std::size_t at) {
        if (at < length_) length_ = at;
    }
    std::size_t length() const { return length_; }
    bool overflowed() const { return overflowed_; }

private:
    bool fits(std::size_t count) {
        if (overflowed_ || count > capacity_ - length_) {
            overflowed_ = true;
            return false;
        }
        return true;
    }

    std::uint8_t* output_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

}  // namespace reelpack
