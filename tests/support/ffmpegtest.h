// A test fixture for tests that have ffmpeg make movies or decode reelpack's
// files: skipped when ffmpeg is not on PATH, with a temporary folder and one
// log file that every command's output goes to; and the comparison of
// played-back video.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "testfiles.h"

namespace reelpack::testing {

// Played-back video (three bytes a pixel, frame after frame) against the
// expected one; names the first pixel that differs.  `player` names who
// played it in the message.
inline ::testing::AssertionResult sameVideo(const std::string& player, const Bytes& shown, const Bytes& expected,
                                            std::size_t width, std::size_t height) {
    const std::size_t frameBytes = width * height * 3;
    if (shown.size() != expected.size()) {
        return ::testing::AssertionFailure() << player << " shows " << shown.size() / frameBytes << " frames (+"
                                             << shown.size() % frameBytes << " bytes), expected "
                                             << expected.size() / frameBytes;
    }
    const auto difference = std::mismatch(shown.begin(), shown.end(), expected.begin());
    if (difference.first == shown.end()) return ::testing::AssertionSuccess();
    const auto at = static_cast<std::size_t>(difference.first - shown.begin());
    const std::size_t pixel = at % frameBytes / 3;
    return ::testing::AssertionFailure() << player << ": frame " << at / frameBytes << " pixel (" << pixel % width
                                         << ", " << pixel / width << ") channel " << at % 3 << ": shown "
                                         << int{*difference.first} << ", expected " << int{*difference.second};
}

class FfmpegTest : public ::testing::Test {
protected:
    explicit FfmpegTest(const std::string& folderPrefix) : folder_(folderPrefix) {}

    void SetUp() override {
        if (!ffmpegOnPath()) GTEST_SKIP() << "ffmpeg is not on PATH";
    }

    // ffmpeg with its usual quiet options in front.
    int ffmpeg(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
        return runCommand(arguments, log_);
    }

    std::string readLog() const { return readText(log_); }

    // Converts a copy of the movie, named `name` in the folder, with the
    // program itself and the given options; returns the FLC file's name.
    std::string convertCopy(const std::string& movie, const std::string& name, std::vector<std::string> options) {
        const std::string copy = folder_.file(name);
        std::filesystem::copy_file(movie, copy, std::filesystem::copy_options::overwrite_existing);
        options.insert(options.begin(), {REELPACK_BINARY, copy});
        EXPECT_EQ(runCommand(options, log_), 0) << readLog();
        return copy + ".flc";
    }

    // A movie of ffmpeg's moving test pattern, named `name` in the folder:
    // Video 1 by ffmpeg's own encoder, or "DIB " from ffmpeg's raw frames
    // through the project's writer (the raw frames, top row first, blue,
    // green, red, go to bgrFrames when asked for).
    std::string makeTestPatternMovie(const std::string& name, bool videoOne, int width, int height, int fps,
                                     int frames, Bytes* bgrFrames = nullptr) {
        const std::string movie = folder_.file(name);
        const std::string pattern = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                    ":rate=" + std::to_string(fps);
        const std::string frameCount = std::to_string(frames);
        if (videoOne) {
            EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", pattern, "-frames:v", frameCount, "-c:v", "msvideo1", movie}), 0)
                << readLog();
            return movie;
        }
        const std::string raw = folder_.file("frames.bgr24");
        EXPECT_EQ(ffmpeg({"-f", "lavfi", "-i", pattern, "-frames:v", frameCount, "-f", "rawvideo", "-pix_fmt", "bgr24",
                          raw}),
                  0)
            << readLog();
        EXPECT_EQ(runCommand({REELPACK_BUILD_DIR "/makeavi", "dib", std::to_string(width), std::to_string(height),
                              std::to_string(fps), raw, movie},
                             log_),
                  0)
            << readLog();
        if (bgrFrames != nullptr) *bgrFrames = readFile(raw);
        return movie;
    }

    // The file's video as ffmpeg decodes it, every frame as it comes, in
    // pixelFormat (rgb24: three bytes a pixel, red, green, blue).
    Bytes decode(const std::string& file, const char* pixelFormat = "rgb24") {
        const std::string raw = file + "." + pixelFormat;
        EXPECT_EQ(ffmpeg({"-i", file, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pixelFormat, raw}), 0)
            << readLog();
        return readFile(raw);
    }

    TempFolder folder_;
    std::string log_ = folder_.file("log.txt");
};

// What the FLC shows for a 24-bit colour: its 3-3-2 value (top 3 bits of red
// and green, top 2 of blue) through the palette (r * 36, g * 36, b * 85).
inline void reduceToPalette(Bytes& rgb) {
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        rgb[i] = static_cast<std::uint8_t>((rgb[i] >> 5) * 36);
        rgb[i + 1] = static_cast<std::uint8_t>((rgb[i + 1] >> 5) * 36);
        rgb[i + 2] = static_cast<std::uint8_t>((rgb[i + 2] >> 6) * 85);
    }
}

// Compares played-back frames with expected ones; names the first pixel
// that differs.
inline ::testing::AssertionResult sameFrames(const Bytes& shown, const Bytes& expected, int width, int height) {
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (shown.size() != expected.size()) {
        return ::testing::AssertionFailure() << "ffmpeg shows " << shown.size() / frameBytes << " frames (+"
                                             << shown.size() % frameBytes << " bytes), expected "
                                             << expected.size() / frameBytes;
    }
    for (std::size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] != expected[at]) {
            const std::size_t pixel = at % frameBytes / 3;
            return ::testing::AssertionFailure()
                   << "frame " << at / frameBytes << " pixel (" << pixel % static_cast<std::size_t>(width) << ", "
                   << pixel / static_cast<std::size_t>(width) << ") channel " << at % 3 << ": shown "
                   << int{shown[at]} << ", expected " << int{expected[at]};
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace reelpack::testing
