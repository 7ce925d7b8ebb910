#include "avibuilder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace reelpack::testing {

namespace {

using aviwrite::FourCC;

constexpr std::uint32_t kAudioRate = 8000;

aviwrite::WaveFormat audioFormat() { return aviwrite::makePcmFormat(1, kAudioRate, 16); }

std::size_t largestFrame(const MovieSpec& spec) {
    std::size_t largest = 0;
    for (const Bytes& frame : spec.frames) largest = std::max(largest, frame.size());
    return largest;
}

std::uint32_t audioChunkSize(const MovieSpec& spec, std::size_t frame) {
    return frame < spec.audioChunkSizes.size() ? spec.audioChunkSizes[frame] : 0;
}

aviwrite::StreamRecords videoStream(const MovieSpec& spec, FourCC handler) {
    return {aviwrite::makeVideoStreamHeader(handler, spec.scale, spec.rate, static_cast<std::uint32_t>(spec.frames.size()),
                                            spec.width, spec.height, static_cast<std::uint32_t>(largestFrame(spec))),
            aviwrite::toBytes(aviwrite::makeBitmapInfoHeader(spec.width, spec.height, spec.bitCount, spec.compression))};
}

aviwrite::StreamRecords audioStream(const MovieSpec& spec) {
    std::uint32_t audioBytes = 0;
    for (std::uint32_t size : spec.audioChunkSizes) audioBytes += size;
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

void appendMovieHeaders(RiffWriter& riff, const MovieSpec& spec, MovieLayout* layout) {
    std::vector<aviwrite::StreamRecords> streams{videoStream(spec, spec.handler)};
    if (spec.secondStream == SecondStream::audio) streams.push_back(audioStream(spec));
    if (spec.secondStream == SecondStream::video) streams.push_back(videoStream(spec, spec.secondHandler));

    aviwrite::AviMainHeader mainHeader;
    mainHeader.microSecPerFrame = spec.rate == 0 ? 0 : static_cast<std::uint32_t>(1000000ull * spec.scale / spec.rate);
    mainHeader.flags = spec.index ? aviwrite::kAvifHasIndex : 0;
    mainHeader.totalFrames = spec.totalFrames.value_or(static_cast<std::uint32_t>(spec.frames.size()));
    mainHeader.streams = static_cast<std::uint32_t>(streams.size());
    mainHeader.suggestedBufferSize = static_cast<std::uint32_t>(largestFrame(spec));
    mainHeader.width = static_cast<std::uint32_t>(spec.width);
    mainHeader.height = static_cast<std::uint32_t>(spec.height);

    const aviwrite::HeaderListOffsets offsets = aviwrite::appendHeaderList(riff, mainHeader, streams);
    if (spec.junkSize) riff.chunk("JUNK", Bytes(*spec.junkSize, 0));
    if (layout != nullptr) {
        layout->mainHeader = offsets.mainHeader;
        layout->streamHeaders = offsets.streamHeaders;
    }
}

void appendMovieData(RiffWriter& riff, const MovieSpec& spec, MovieLayout* layout) {
    MovieLayout ignored;
    MovieLayout& where = layout != nullptr ? *layout : ignored;
    std::vector<aviwrite::IndexEntry> index;

    where.movieList = riff.size();
    riff.list("movi", [&](RiffWriter& movie) {
        const std::size_t movieTypeOffset = movie.size() - 4;
        where.firstMovieChunk = movie.size();
        for (std::size_t frame = 0; frame < spec.frames.size(); ++frame) {
            std::optional<OpenList> record;
            if (spec.recLists) record = movie.beginList("rec ");
            where.frameChunks.push_back(movie.size());
            appendDataChunk(movie, spec.frameId, spec.frames[frame], movieTypeOffset, index);
            if (const std::uint32_t size = audioChunkSize(spec, frame); size > 0) {
                Bytes samples(size);
                for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = audioByte(frame, i);
                appendDataChunk(movie, spec.audioId, samples, movieTypeOffset, index);
            }
            if (record) movie.endList(*record);
        }
    });
    if (spec.index) where.index = aviwrite::appendIndex(riff, index);
}

Bytes buildAvi(const MovieSpec& spec, MovieLayout* layout) {
    RiffWriter riff;
    riff.list(
        "AVI ",
        [&](RiffWriter& body) {
            appendMovieHeaders(body, spec, layout);
            appendMovieData(body, spec, layout);
        },
        std::nullopt, "RIFF");
    return std::move(riff.bytes());
}

}  // namespace reelpack::testing
