#include "testfiles.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace reelpack::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempFolder::file(const std::string& name) const { return (path_ / name).string(); }

std::set<std::string> TempFolder::names() const {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(path_)) result.insert(entry.path().filename().string());
    return result;
}

Bytes readFile(const fs::path& name) {
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string readText(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name.string());
}

std::vector<std::uint32_t> movieChunkSizes(const Bytes& file, const std::string& wanted) {
    std::vector<std::uint32_t> sizes;
    const std::string text(file.begin(), file.end());
    std::size_t at = text.find("movi");
    if (at == std::string::npos) return sizes;
    for (at += 4; at + 8 <= file.size();) {
        const std::string id = text.substr(at, 4);
        const std::uint32_t size = readU32(file, at + 4);
        if (id == "idx1") break;
        if (id == "LIST") {
            at += 12;
            continue;
        }
        if (id == wanted) sizes.push_back(size);
        at += 8 + size + (size & 1);
    }
    return sizes;
}

bool programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool ffmpegOnPath() { return programOnPath("ffmpeg"); }

int runCommand(const std::vector<std::string>& command, const std::string& log) {
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes dibFrameTopDown(const Bytes& rgb) {
    Bytes frame = rgb;
    for (std::size_t i = 0; i + 2 < frame.size(); i += 3) std::swap(frame[i], frame[i + 2]);
    return frame;
}

Bytes msvcSolidFrame(const MsvcBlocks& blocks) {
    Bytes data;
    std::uint32_t skipped = 0;
    const auto flushSkips = [&] {
        if (skipped == 0) return;
        data.push_back(static_cast<std::uint8_t>(skipped & 0xFF));
        data.push_back(static_cast<std::uint8_t>(0x84 + (skipped >> 8)));
        skipped = 0;
    };
    for (const auto& block : blocks) {
        if (!block) {
            ++skipped;
            continue;
        }
        flushSkips();
        const auto word = static_cast<std::uint16_t>(*block | 0x8000);
        data.push_back(static_cast<std::uint8_t>(word & 0xFF));
        data.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    flushSkips();
    return data;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> conversionLines(const std::string& console) {
    const std::vector<std::string> lines = splitLines(console);
    const auto movieList = std::find(lines.begin(), lines.end(), "Movie List!");
    if (movieList == lines.end()) return {"(no \"Movie List!\" line)"};
    return {movieList + 1, lines.end()};
}

MovieRecipe dibMovieRecipe(std::int32_t width, std::int32_t height, const std::vector<Bytes>& rgbFrames) {
    MovieRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    for (const Bytes& rgb : rgbFrames) recipe.frames.push_back(dibFrameFromTopDown(rgb, width, height));
    return recipe;
}

MovieRecipe msvcMovieRecipe(std::int32_t width, std::int32_t height, const std::vector<MsvcBlocks>& frames) {
    MovieRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.handler = "MSVC";
    recipe.compression = "MSVC";
    recipe.bitCount = 16;
    recipe.frameId = "00dc";
    for (const MsvcBlocks& blocks : frames) recipe.frames.push_back(msvcSolidFrame(blocks));
    return recipe;
}

void writeSparseMovie(const std::string& name, std::uint32_t frames, bool countInHeader) {
    const std::int32_t width = 640, height = 480;
    const std::uint32_t frameBytes = width * height * 3;
    MovieRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.totalFrames = countInHeader ? frames : 0;
    RiffWriter riff;
    const OpenList file = riff.beginList("AVI ", "RIFF");
    appendMovieHeaders(riff, recipe);
    const OpenList movie = riff.beginList("movi");
    Bytes head = riff.bytes();
    const std::uint64_t movieStart = head.size();
    const std::uint64_t movieBytes = static_cast<std::uint64_t>(frames) * (8 + frameBytes);
    patchU32(head, movie.sizeOffset, static_cast<std::uint32_t>(4 + movieBytes));
    patchU32(head, file.sizeOffset, static_cast<std::uint32_t>(head.size() - 8 + movieBytes));
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) throw std::runtime_error("cannot create " + name);
    bool written = ::pwrite(descriptor, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    for (std::uint32_t i = 0; i < frames && written; ++i) {
        std::uint8_t chunkHead[8] = {'0', '0', 'd', 'b'};
        Bytes size;
        appendU32(size, frameBytes);
        std::copy(size.begin(), size.end(), chunkHead + 4);
        written = ::pwrite(descriptor, chunkHead, 8,
                           static_cast<off_t>(movieStart + i * std::uint64_t{8 + frameBytes})) == 8;
    }
    written = written && ::ftruncate(descriptor, static_cast<off_t>(movieStart + movieBytes)) == 0;
    ::close(descriptor);
    if (!written) throw std::runtime_error("cannot write " + name);
}

MovieRecipe palettedMovieRecipe(PalettedCodec codec, std::int32_t width, std::int32_t height,
                                const Bytes& paletteRgb, const std::vector<Bytes>& pictures,
                                std::size_t keyInterval) {
    MovieRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.frameId = "00dc";
    recipe.bitCount = codec == PalettedCodec::rle4 ? 4 : 8;
    recipe.handler = codec == PalettedCodec::msvc8 ? aviwrite::FourCC("MSVC") : aviwrite::FourCC("mrle");
    recipe.compression = codec == PalettedCodec::rle8   ? aviencode::kBiRle8
                         : codec == PalettedCodec::rle4 ? aviencode::kBiRle4
                                                        : aviwrite::FourCC("CRAM");
    recipe.palette = aviencode::paletteEntries(paletteRgb);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const bool key = i == 0 || (keyInterval != 0 && i % keyInterval == 0);
        const std::uint8_t* previous = key ? nullptr : pictures[i - 1].data();
        switch (codec) {
            case PalettedCodec::rle8:
                recipe.frames.push_back(aviencode::encodeRle8(pictures[i].data(), previous, w, h));
                break;
            case PalettedCodec::rle4:
                recipe.frames.push_back(aviencode::encodeRle4(pictures[i].data(), previous, w, h));
                break;
            case PalettedCodec::msvc8:
                recipe.frames.push_back(aviencode::encodeMsvc8(pictures[i].data(), previous, w, h));
                break;
        }
    }
    return recipe;
}

}  // namespace reelpack::testing
