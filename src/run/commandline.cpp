// The command line: its words read into options and names, and the usage text.
#include "run/commandline.h"

#include <cerrno>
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
