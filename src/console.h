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
    // The system's reasons for file errors go to errors, when given.
    explicit Console(std::FILE* stream = stdout, bool keep = false, std::FILE* errors = nullptr)
        : stream_(stream), keep_(keep), errors_(errors) {}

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

    // One line on the error stream: "reelpack: " and the reason.  The
    // listing is flushed first, so the two keep their order on a terminal.
    void reason(std::string_view text) {
        if (errors_ == nullptr) return;
        if (stream_ != nullptr) std::fflush(stream_);
        std::fprintf(errors_, "reelpack: %.*s\n", static_cast<int>(text.size()), text.data());
    }

    // The error stream, or nullptr.
    std::FILE* errors() const { return errors_; }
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
    std::FILE* errors_;
    std::string kept_;
};

}  // namespace reelpack
