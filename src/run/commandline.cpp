// The command line: its words read into options and names, and the usage text.
#include "run/commandline.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/stat.h>

#include "base/errors.h"
#include "codecs/decoders.h"

namespace reelpack {

void printUsage(Console& console) {
    console.line() << "Usage: reelpack [option] myfile.avi";
    console.line() << "";
    console.line() << "Options:";
    console.line() << "\t-debug : Lists frame method and sizes";
    console.line() << "\t-best : Gives every frame a palette of its own colours";
    console.line() << "\t-delta : Codes later frames as changes to the one before";
    console.line() << "\t-global : Makes one palette for the whole movie from all its colours";
    console.line() << "\t-dither : Dithers colours between palette entries (ordered, the same every frame)";
    console.line() << "\t-fli : Writes an FLI file (320 x 200, speed in 1/70 s) for engines that read only FLI";
    console.line() << "\t-fps RATE : Plays RATE frames a second, repeating or dropping frames to keep the movie's time";
    console.line() << "\t-o NAME : Writes the FLC file to NAME (with - as the input: reads standard input)";
    console.line() << "\t-palette FILE : Uses the palette of FILE, entry for entry (JASC-PAL, RIFF, GIMP, ACT, 768 bytes, FLC/FLI)";
    console.line() << "\t-reserve LIST : No pixel takes these entries, e.g. 0,240-255 (with -global: made in the others)";
    console.line() << "\t-transparent INDEX : Transparent pixels (alpha below 128, or the -key colour) take entry INDEX";
    console.line() << "\t-key RRGGBB : Pixels of exactly this colour are transparent, e.g. 00FF00";
    console.line() << "\t--help : Prints this text; --version : Prints the version";
    console.line() << "\t-- : Ends the options (for a movie whose name begins with -)";
    console.line() << "";
    console.line() << "Avi should be uncompressed or MSVC encoded and the width divisble by 4.";
    console.line() << std::string("Reads ") + kFormsRead + "; for anything else:";
    console.line() << "\tffmpeg -i IN -c:v rawvideo -pix_fmt bgr24 -f avi - | reelpack -o OUT.flc -";
}

bool asksFor(const std::vector<std::string>& arguments, std::initializer_list<std::string_view> words) {
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        for (std::string_view word : words) {
            if (arguments[i] == word) return true;
        }
    }
    return false;
}

namespace {

std::string valueNameOf(const std::string& option) {
    if (option == "-palette") return "the name of a palette file";
    if (option == "-reserve") return "a list of entries, e.g. 0,240-255";
    if (option == "-transparent") return "an entry, 0 to 255";
    return "a colour of six hexadecimal digits, e.g. 00FF00";
}

// A decimal entry 0 to 255, or -1 when the word is not one.
int entryOf(std::string_view word) {
    if (word.empty() || word.size() > 9) return -1;
    long value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? static_cast<int>(value) : -1;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of one of the palette options into options; the problem with
// it, "" when it is read.
std::string readOptionValue(const std::string& option, const std::string& value, Options& options) {
    if (option == "-palette") {
        if (value.empty()) return "-palette needs " + valueNameOf(option);
        options.paletteFile = value;
        return {};
    }
    if (option == "-reserve") return readEntryList(value, options.reserved);
    if (option == "-transparent") {
        const int entry = entryOf(value);
        if (entry < 0) return "-transparent " + value + ": not an entry 0 to 255";
        options.transparentIndex = entry;
        return {};
    }
    if (value.size() != 6 || !std::all_of(value.begin(), value.end(), isHexDigit)) {
        return "-key " + value + ": not a colour of six hexadecimal digits (RRGGBB, e.g. 00FF00)";
    }
    options.keyGiven = true;
    options.keyColour = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    return {};
}

}  // namespace

std::string readEntryList(const std::string& list, EntryMask& reserved) {
    const std::string refused = "-reserve " + list + ": ";
    if (list.empty()) return refused + "no entries (a list such as 0,240-255)";
    EntryMask read;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string_view item = std::string_view(list).substr(at, end - at);
        const std::size_t dash = item.find('-');
        const std::string_view firstWord = item.substr(0, dash);
        const std::string_view lastWord = dash == std::string_view::npos ? firstWord : item.substr(dash + 1);
        const int first = entryOf(firstWord), last = entryOf(lastWord);
        const auto allDigits = [](std::string_view word) {
            return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!allDigits(firstWord) || !allDigits(lastWord)) {
            return refused + "\"" + std::string(item) + "\" is not an entry or a range of entries (a list such as 0,240-255)";
        }
        if (first < 0 || last < 0) return refused + "\"" + std::string(item) + "\" names an entry above 255";
        if (first > last) return refused + "the range \"" + std::string(item) + "\" ends before it begins";
        for (int entry = first; entry <= last; ++entry) read.set(static_cast<std::size_t>(entry));
        at = end + 1;
    }
    if ((reserved | read).all()) return refused + "reserves all 256 entries: none is left for the pixels";
    reserved |= read;
    return {};
}

// Options may stand anywhere; the last file name wins; a name spelled like
// argument 0 is skipped.  "--" ends the options: every word after it is a
// file name, even one that begins with a hyphen.  "-o NAME" names the
// output; with it, "-" as the input reads standard input.
CommandLine readCommandLine(const std::vector<std::string>& arguments) {
    CommandLine command;
    Options& options = command.options;
    command.outputGiven = asksFor(arguments, {"-o"});
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument == "-o") {
            if (i + 1 == arguments.size()) {
                command.outputNameMissing = true;
                break;
            }
            command.givenOutput = arguments[++i];
            continue;
        }
        if (!optionsEnded && argument == "-fps") {
            if (i + 1 == arguments.size()) {
                command.frameRateMissing = true;
                break;
            }
            const std::string& rate = arguments[++i];
            if (!readFrameRate(rate, options.frameRate)) command.badFrameRate = rate.empty() ? "\"\"" : rate;
            continue;
        }
        if (!optionsEnded && argument == "-" && command.outputGiven) {
            command.inputName = argument;
            continue;
        }
        if (!optionsEnded && !argument.empty() && argument[0] == '-') {
            if (argument == "-debug") options.debugMode = true;
            else if (argument == "-best") options.bestColour = true;
            else if (argument == "-delta") options.deltaFrames = true;
            else if (argument == "-global") options.globalPalette = true;
            else if (argument == "-dither") options.dither = true;
            else if (argument == "-fli") options.fliOutput = true;
            else if (argument == "-palette" || argument == "-reserve" || argument == "-transparent" ||
                     argument == "-key") {
                if (i + 1 == arguments.size()) {
                    if (command.optionProblem.empty()) command.optionProblem = argument + " needs " + valueNameOf(argument);
                    continue;
                }
                const std::string problem = readOptionValue(argument, arguments[++i], options);
                if (command.optionProblem.empty()) command.optionProblem = problem;
            }
            else if (argument != "-") command.unknownWords.push_back(argument);
            continue;
        }
        if (argument == arguments[0]) continue;
        command.inputName = argument;
    }
    return command;
}

std::string missingReason(const std::string& name) {
    struct stat status;
    if (!name.empty() && ::stat(name.c_str(), &status) == 0) return {};
    return name.empty() ? std::string("no movie named (reelpack --help)")
                        : "cannot find " + name + systemReason(errno);
}

}  // namespace reelpack
