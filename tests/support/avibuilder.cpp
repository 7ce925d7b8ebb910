#include "avibuilder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace reelpack::testing {

namespace {

using aviwrite::FourCC;

constexpr std::uint32_t kAudioRate = 8000;

aviwrite::WaveFormat audioFormat() { return aviwrite::makePcmFormat(1, kAudioRate, 16); }

std::size_t largestFrame(const MovieRecipe& recipe) {
    std::size_t largest = 0;
    for (const Bytes& frame : recipe.frames) largest = std::max(largest, frame.size());
    return largest;
}

std::uint32_t audioChunkSize(const MovieRecipe& recipe, std::size_t frame) {
    return frame < recipe.audioChunkSizes.size() ? recipe.audioChunkSizes[frame] : 0;
}

aviwrite::StreamRecords videoStream(const MovieRecipe& recipe, FourCC handler) {
    aviwrite::BitmapInfoHeader format =
        aviwrite::makeBitmapInfoHeader(recipe.width, recipe.height, recipe.bitCount, recipe.compression);
    format.clrUsed = static_cast<std::uint32_t>(recipe.palette.size() / 4);
    Bytes formatBytes = aviwrite::toBytes(format);
    formatBytes.insert(formatBytes.end(), recipe.palette.begin(), recipe.palette.end());
    return {aviwrite::makeVideoStreamHeader(handler, recipe.scale, recipe.rate, static_cast<std::uint32_t>(recipe.frames.size()),
                                            recipe.width, recipe.height, static_cast<std::uint32_t>(largestFrame(recipe))),
            formatBytes};
}

aviwrite::StreamRecords audioStream(const MovieRecipe& recipe) {
    std::uint32_t audioBytes = 0;
    for (std::uint32_t size : recipe.audioChunkSizes) audioBytes += size;
    const aviwrite::WaveFormat format = audioFormat();
    return {aviwrite::makeAudioStreamHeader(format, audioBytes / format.blockAlign), aviwrite::toBytes(format)};
}

// One data chunk in the movie list, with its idx1 entry.
void appendDataChunk(RiffWriter& riff, FourCC id, std::span<const std::uint8_t> data, std::size_t movieTypeOffset,
                     std::vector<aviwrite::IndexEntry>& index) {
    index.push_back({id, aviwrite::kAviifKeyframe, static_cast<std::uint32_t>(riff.size() - movieTypeOffset),
                     static_cast<std::uint32_t>(data.size())});
    riff.chunk(id, data);
}

}  // namespace

Bytes aviMainHeader(std::uint32_t totalFrames, std::int32_t width, std::int32_t height,
                    std::uint32_t microSecPerFrame, std::uint32_t streams) {
    aviwrite::AviMainHeader header;
    header.microSecPerFrame = microSecPerFrame;
    header.flags = aviwrite::kAvifHasIndex;
    header.totalFrames = totalFrames;
    header.streams = streams;
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    return aviwrite::toBytes(header);
}

Bytes streamHeader(FourCC fccType, FourCC fccHandler, std::uint32_t scale, std::uint32_t rate, std::uint32_t length,
                   std::uint32_t suggestedBufferSize, std::uint32_t sampleSize) {
    aviwrite::AviStreamHeader header;
    header.type = fccType;
    header.handler = fccHandler;
    header.scale = scale;
    header.rate = rate;
    header.length = length;
    header.suggestedBufferSize = suggestedBufferSize;
    header.sampleSize = sampleSize;
    return aviwrite::toBytes(header);
}

Bytes bitmapInfoHeader(std::int32_t width, std::int32_t height, std::int16_t bitCount, FourCC compression) {
    return aviwrite::toBytes(aviwrite::makeBitmapInfoHeader(width, height, bitCount, compression));
}

Bytes waveFormat(std::uint16_t channels, std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) {
    return aviwrite::toBytes(aviwrite::makePcmFormat(channels, samplesPerSec, bitsPerSample));
}

Bytes dibFrameFromTopDown(std::span<const std::uint8_t> rgbTopDown, std::int32_t width, std::int32_t height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (rgbTopDown.size() != pixels * 3) throw std::invalid_argument("dibFrameFromTopDown: need width*height*3 bytes");
    Bytes bgrTopDown(rgbTopDown.begin(), rgbTopDown.end());
    for (std::size_t at = 0; at < bgrTopDown.size(); at += 3) std::swap(bgrTopDown[at], bgrTopDown[at + 2]);
    Bytes frame;
    aviwrite::appendDibFrame(frame, bgrTopDown.data(), width, height);
    return frame;
}

std::uint8_t audioByte(std::size_t chunk, std::size_t i) { return static_cast<std::uint8_t>(chunk * 31 + i * 7 + 1); }

void appendMovieHeaders(RiffWriter& riff, const MovieRecipe& recipe, MovieLayout* layout) {
    std::vector<aviwrite::StreamRecords> streams{videoStream(recipe, recipe.handler)};
    if (recipe.secondStream == SecondStream::audio) streams.push_back(audioStream(recipe));
    if (recipe.secondStream == SecondStream::video) streams.push_back(videoStream(recipe, recipe.secondHandler));

    aviwrite::AviMainHeader mainHeader;
    mainHeader.microSecPerFrame = recipe.rate == 0 ? 0 : static_cast<std::uint32_t>(1000000ull * recipe.scale / recipe.rate);
    mainHeader.flags = recipe.index ? aviwrite::kAvifHasIndex : 0;
    mainHeader.totalFrames = recipe.totalFrames.value_or(static_cast<std::uint32_t>(recipe.frames.size()));
    mainHeader.streams = static_cast<std::uint32_t>(streams.size());
    mainHeader.suggestedBufferSize = static_cast<std::uint32_t>(largestFrame(recipe));
    mainHeader.width = static_cast<std::uint32_t>(recipe.width);
    mainHeader.height = static_cast<std::uint32_t>(recipe.height);

    const aviwrite::HeaderListOffsets offsets = aviwrite::appendHeaderList(riff, mainHeader, streams);
    if (recipe.junkSize) riff.chunk("JUNK", Bytes(*recipe.junkSize, 0));
    if (layout != nullptr) {
        layout->mainHeader = offsets.mainHeader;
        layout->streamHeaders = offsets.streamHeaders;
    }
}

void appendMovieData(RiffWriter& riff, const MovieRecipe& recipe, MovieLayout* layout) {
    MovieLayout ignored;
    MovieLayout& where = layout != nullptr ? *layout : ignored;
    std::vector<aviwrite::IndexEntry> index;

    where.movieList = riff.size();
    riff.list("movi", [&](RiffWriter& movie) {
        const std::size_t movieTypeOffset = movie.size() - 4;
        where.firstMovieChunk = movie.size();
        for (std::size_t frame = 0; frame < recipe.frames.size(); ++frame) {
            std::optional<OpenList> record;
            if (recipe.recLists) record = movie.beginList("rec ");
            where.frameChunks.push_back(movie.size());
            appendDataChunk(movie, recipe.frameId, recipe.frames[frame], movieTypeOffset, index);
            if (const std::uint32_t size = audioChunkSize(recipe, frame); size > 0) {
                Bytes samples(size);
                for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = audioByte(frame, i);
                appendDataChunk(movie, recipe.audioId, samples, movieTypeOffset, index);
            }
            if (record) movie.endList(*record);
        }
    });
    if (recipe.index) where.index = aviwrite::appendIndex(riff, index);
}

Bytes buildAvi(const MovieRecipe& recipe, MovieLayout* layout) {
    RiffWriter riff;
    riff.list(
        "AVI ",
        [&](RiffWriter& body) {
            appendMovieHeaders(body, recipe, layout);
            appendMovieData(body, recipe, layout);
        },
        std::nullopt, "RIFF");
    return std::move(riff.bytes());
}

}  // namespace reelpack::testing
