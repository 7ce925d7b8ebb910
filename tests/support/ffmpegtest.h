// A test fixture for tests that have ffmpeg make movies or decode reelpack's
// files: skipped when ffmpeg is not on PATH, with a temporary folder and one
// log file that every command's output goes to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testfiles.h"

namespace reelpack::testing {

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

    TempFolder folder_;
    std::string log_ = folder_.file("log.txt");
};

}  // namespace reelpack::testing
