// Console lines: every message is one line on standard output, built from
// literal pieces, numbers and raw four-character codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace reelpack {

class Console {
public:
    // Lines go to stream; with nullptr they are only kept (tests, fuzzing).
    explicit Console(std::FILE* stream = stdout, bool keep = false) : stream_(stream), keep_(keep) {}

    class Line {
    public:
        explicit Line(Console& console) : console_(console) {}
        ~Line() { console_.emit(text_); }
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;
        Line& operator<<(std::string_view piece) {
            text_.append(piece);
            return *this;
        }
        Line& operator<<(const char* piece) { return *this << std::string_view(piece); }
        Line& operator<<(const std::string& piece) { return *this << std::string_view(piece); }
        Line& operator<<(std::int64_t number) {
            text_.append(std::to_string(number));
            return *this;
        }
        Line& operator<<(std::int32_t number) { return *this << static_cast<std::int64_t>(number); }
        Line& operator<<(std::uint32_t number) { return *this << static_cast<std::int64_t>(number); }

    private:
        Console& console_;
        std::string text_;
    };

    Line line() { return Line(*this); }
    const std::string& kept() const { return kept_; }

private:
    void emit(const std::string& text) {
        if (stream_ != nullptr) {
            std::fwrite(text.data(), 1, text.size(), stream_);
            std::fputc('\n', stream_);
        }
        if (keep_) {
            kept_.append(text);
            kept_.push_back('\n');
        }
    }

    std::FILE* stream_;
    bool keep_;
    std::string kept_;
};

}  // namespace reelpack
