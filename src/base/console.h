// Console lines: every message is one line on standard output, built from
// literal pieces, numbers and raw four-character codes.  The reasons a run
// fails go to standard error, one line each.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace reelpack {

// A line rewritten in place on a terminal (the progress), which must be
// cleared before any other line is printed on the same terminal.
class PassingLine {
public:
    virtual void clear() = 0;

protected:
    ~PassingLine() = default;
};

// Set while a passing line stands on standard error, so that a signal
// handler can clear it with async-signal-safe calls alone.
inline volatile std::sig_atomic_t gPassingLineShown = 0;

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
        if (keep_) {
            keptReasons_.append("reelpack: ").append(text).push_back('\n');
        }
        if (errors_ == nullptr) return;
        clearPassingLine();
        if (stream_ != nullptr) std::fflush(stream_);
        std::fprintf(errors_, "reelpack: %.*s\n", static_cast<int>(text.size()), text.data());
    }

    // The listing goes to the error stream from now on (the FLC file takes
    // standard output); without an error stream nothing changes.
    void listOnErrors() {
        if (stream_ != nullptr && errors_ != nullptr) stream_ = errors_;
    }

    // The passing line to clear before every line, or nullptr.
    void setPassingLine(PassingLine* line) { passing_ = line; }

    // The error stream, or nullptr.
    std::FILE* errors() const { return errors_; }
    const std::string& kept() const { return kept_; }
    // The reasons as they would stand on the error stream, when kept.
    const std::string& keptReasons() const { return keptReasons_; }

private:
    void clearPassingLine() {
        if (passing_ != nullptr) passing_->clear();
    }

    void emit(const std::string& text) {
        if (stream_ != nullptr) {
            clearPassingLine();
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
    std::string keptReasons_;
    PassingLine* passing_ = nullptr;
};

}  // namespace reelpack
