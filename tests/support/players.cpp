#include "players.h"

#include <filesystem>
#include <map>

namespace reelpack::testing {

namespace {

constexpr const char* kSystemPython = "/usr/bin/python3";

// Pillow's FLC plugin reads one frame per seek, until EOFError.
constexpr const char* kPillowScript = R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
with open(sys.argv[2], "wb") as out:
    try:
        while True:
            out.write(image.convert("RGB").tobytes())
            image.seek(image.tell() + 1)
    except EOFError:
        pass
)";

// The same in mode "P": each frame's palette (768 bytes), then its pixel values.
constexpr const char* kPillowIndexedScript = R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
with open(sys.argv[2], "wb") as out:
    try:
        while True:
            palette = image.getpalette()[:768]
            out.write(bytes(palette + [0] * (768 - len(palette))))
            out.write(image.tobytes())
            image.seek(image.tell() + 1)
    except EOFError:
        pass
)";

// GStreamer's flxdec shows nothing of a file that its source hands over in a
// single buffer (any file smaller than filesrc's 4 KiB blocks): such files
// are read in smaller blocks.  No file can avoid that.
constexpr std::uintmax_t kGStreamerBlock = 4096;
constexpr const char* kSmallBlock = "512";

bool findPlayer(FlcPlayer player) {
    const std::string log = "/dev/null";
    switch (player) {
        case FlcPlayer::Ffmpeg: return programOnPath("ffmpeg");
        case FlcPlayer::Pillow:
            return std::filesystem::exists(kSystemPython) && runCommand({kSystemPython, "-c", "import PIL.Image"}, log) == 0;
        case FlcPlayer::GStreamer:
            return programOnPath("gst-launch-1.0") && programOnPath("gst-inspect-1.0") &&
                   runCommand({"gst-inspect-1.0", "flxdec"}, log) == 0;
    }
    return false;
}

// GStreamer's RGB lines start on 4-byte boundaries; the padding goes.
Bytes withoutLinePadding(const Bytes& padded, int width) {
    const std::size_t line = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = (line + 3) / 4 * 4;
    if (stride == line) return padded;
    Bytes rgb;
    for (std::size_t at = 0; at + stride <= padded.size(); at += stride) {
        rgb.insert(rgb.end(), padded.begin() + static_cast<std::ptrdiff_t>(at),
                   padded.begin() + static_cast<std::ptrdiff_t>(at + line));
    }
    return rgb;
}

}  // namespace

std::string playerName(FlcPlayer player) {
    switch (player) {
        case FlcPlayer::Ffmpeg: return "ffmpeg";
        case FlcPlayer::Pillow: return "Pillow";
        case FlcPlayer::GStreamer: return "GStreamer";
    }
    return "?";
}

void PrintTo(FlcPlayer player, std::ostream* out) { *out << playerName(player); }

bool playerAvailable(FlcPlayer player) {
    static std::map<FlcPlayer, bool> found;
    const auto known = found.find(player);
    if (known != found.end()) return known->second;
    return found[player] = findPlayer(player);
}

PlayerShow playFlc(FlcPlayer player, const std::string& flc, int width, const TempFolder& folder,
                   const std::string& log) {
    const std::string shown = folder.file(std::filesystem::path(flc).filename().string() + "." + playerName(player) + ".rgb");
    std::filesystem::remove(shown);
    PlayerShow show;
    switch (player) {
        case FlcPlayer::Ffmpeg:
            show.completed = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flc, "-fps_mode", "passthrough",
                                         "-f", "rawvideo", "-pix_fmt", "rgb24", shown},
                                        log) == 0;
            show.rgb = readFile(shown);
            break;
        case FlcPlayer::Pillow:
            show.completed = runCommand({kSystemPython, "-c", kPillowScript, flc, shown}, log) == 0;
            show.rgb = readFile(shown);
            break;
        case FlcPlayer::GStreamer: {
            std::vector<std::string> command = {"gst-launch-1.0", "-q", "filesrc", "location=" + flc};
            if (std::filesystem::file_size(flc) < kGStreamerBlock) command.push_back(std::string("blocksize=") + kSmallBlock);
            for (const char* part : {"!", "flxdec", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink"}) {
                command.push_back(part);
            }
            command.push_back("location=" + shown);
            show.completed = runCommand(command, log) == 0;
            show.rgb = withoutLinePadding(readFile(shown), width);
            break;
        }
    }
    return show;
}

IndexedPlayback playFlcIndexed(FlcPlayer player, const std::string& flc, int width, int height,
                               const TempFolder& folder, const std::string& log) {
    const std::string shown =
        folder.file(std::filesystem::path(flc).filename().string() + "." + playerName(player) + ".pal8");
    std::filesystem::remove(shown);
    IndexedPlayback playback;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (player == FlcPlayer::Ffmpeg) {
        playback.completed = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flc, "-fps_mode",
                                         "passthrough", "-f", "rawvideo", "-pix_fmt", "pal8", shown},
                                        log) == 0;
        const Bytes raw = readFile(shown);
        for (std::size_t at = 0; at + pixels + 1024 <= raw.size(); at += pixels + 1024) {
            IndexedShow frame;
            frame.pixels.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                raw.begin() + static_cast<std::ptrdiff_t>(at + pixels));
            for (std::size_t entry = 0; entry < 256; ++entry) {
                const std::uint8_t* bgra = raw.data() + at + pixels + 4 * entry;
                frame.palette.insert(frame.palette.end(), {bgra[2], bgra[1], bgra[0]});
            }
            playback.frames.push_back(std::move(frame));
        }
    } else if (player == FlcPlayer::Pillow) {
        playback.completed = runCommand({kSystemPython, "-c", kPillowIndexedScript, flc, shown}, log) == 0;
        const Bytes raw = readFile(shown);
        for (std::size_t at = 0; at + 768 + pixels <= raw.size(); at += 768 + pixels) {
            IndexedShow frame;
            frame.palette.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                 raw.begin() + static_cast<std::ptrdiff_t>(at + 768));
            frame.pixels.assign(raw.begin() + static_cast<std::ptrdiff_t>(at + 768),
                                raw.begin() + static_cast<std::ptrdiff_t>(at + 768 + pixels));
            playback.frames.push_back(std::move(frame));
        }
    }
    return playback;
}

}  // namespace reelpack::testing
