// The command line of reelpack [option] movie.avi: options may stand
// anywhere, the last file name wins, a name spelled like argument 0 is
// skipped, "--" ends the options, "-o NAME" names the output and, with it,
// "-" as the input reads standard input.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "run/options.h"

namespace reelpack {

// The command line as read, before anything is printed.
struct CommandLine {
    Options options;
    std::string inputName;
    std::string givenOutput;           // the name after "-o"
    bool outputGiven = false;          // an "-o" stands before "--"
    bool outputNameMissing = false;    // "-o" is the last word
    bool frameRateMissing = false;     // "-fps" is the last word
    std::string badFrameRate;          // the word after "-fps", when it is no rate
    std::vector<std::string> unknownWords;
    std::string optionProblem;         // the first option whose value is missing or not well formed
};

CommandLine readCommandLine(const std::vector<std::string>& arguments);

// "-reserve LIST": entries and ranges, "0,240-255", into reserved (added to
// what it holds); the problem when the list is not well formed or names an
// entry above 255, "" when it is read.
std::string readEntryList(const std::string& list, EntryMask& reserved);

// Whether a word before "--" is one of words.
bool asksFor(const std::vector<std::string>& arguments, std::initializer_list<std::string_view> words);

void printUsage(Console& console);

// "" when something exists under the name, otherwise why the movie cannot be
// found: no name at all, or the system's reason.
std::string missingReason(const std::string& name);

}  // namespace reelpack
