// The frames of the movie list for the frame loop, read one ahead for a
// decoder that decodes ahead.
#include "run/framefeed.h"

#include <array>
#include <utility>

namespace reelpack {

FrameFeed::FrameFeed(MovieListReader& reader, FrameDecoder& decoder, ColourStage& colour, std::int32_t lastFrame)
    : reader_(reader), decoder_(decoder), colour_(colour), lastFrame_(lastFrame) {
    if (decoder_.decodesAhead()) side_ = SideThread::startIfPossible();
    frames_[0].reserve(decoder_.largestFrame());
    // At most every other row starts a part.
    if (const std::optional<StoredRows> rows = decoder_.storedRows()) parts_.reserve(rows->height / 2 + 1);
}

FrameFeed::~FrameFeed() { stopDecodingAhead(); }

void FrameFeed::stopDecodingAhead() {
    if (!decodingAhead_) return;
    decodingAhead_ = false;
    // Whatever the job raised belongs to a frame nobody asks for any more.
    (void)side_->end();
}

bool FrameFeed::next(std::int32_t frameNumber, bool& dropped) {
    Fetched fetched;
    bool decodedAhead = false;
    if (aheadRead_) {
        aheadRead_ = false;
        current_ = 1 - current_;
        fetched = std::exchange(ahead_, Fetched{});
        if (decodingAhead_) {
            decodingAhead_ = false;
            decodedAhead = true;
            side_->wait();
            decoder_.takeAhead(frame().data(), frame().size());
        }
        if (fetched.failure) std::rethrow_exception(fetched.failure);
    } else {
        fetched = fetch(frameNumber, frames_[current_]);
        if (fetched.failure) std::rethrow_exception(fetched.failure);
    }
    dropped = fetched.dropped;
    // The frames go in pairs: while the loop's thread decodes this frame,
    // the side thread decodes the next; a frame decoded ahead is followed
    // by one the loop decodes itself.
    if (!decodedAhead && fetched.found && side_ != nullptr && frameNumber < lastFrame_) {
        PlacedBytes& next = frames_[1 - current_];
        ahead_ = fetch(frameNumber + 1, next);
        aheadRead_ = true;
        if (ahead_.found && !ahead_.dropped) {
            aheadJob_ = AheadJob{&decoder_, next.data(), next.size()};
            side_->start(aheadJob_);
            decodingAhead_ = true;
        }
    }
    return fetched.found;
}

FrameFeed::Fetched FrameFeed::fetch(std::int32_t frameNumber, PlacedBytes& into) {
    Fetched fetched;
    try {
        fetched.found = readFrame(frameNumber, fetched.dropped, into);
    } catch (...) {
        fetched.failure = std::current_exception();
    }
    return fetched;
}

// Reads the next frame of the movie list into `into`, applying the palette
// changes before it.  A frame of size 0 (a dropped frame) is found but
// reads nothing.
bool FrameFeed::readFrame(std::int32_t frameNumber, bool& dropped, PlacedBytes& into) {
    std::uint32_t size = 0;
    for (;;) {
        const MovieListReader::Chunk chunk = reader_.findChunk(size);
        if (chunk == MovieListReader::Chunk::End) return false;
        if (chunk == MovieListReader::Chunk::Frame) break;
        applyPaletteChange(size);
    }
    dropped = size == 0;
    const std::uint32_t wanted = dropped ? 0 : decoder_.bytesToRead(size, frameNumber);
    std::uint8_t* target = into.place(reader_.position(), wanted);
    if (wanted > 0 && side_ == nullptr && findNeededParts(wanted)) {
        return reader_.readFrameParts(target, size, wanted, parts_);
    }
    return reader_.readFrame(target, size, wanted);
}

// A frame of rows the colour stage looks at only in part (the second pass
// of "-global": where the frame changed) is read in those parts, the runs
// of the rows it needs in their stored order.  False: the stage may look
// at any row, or the decoder does not hand it rows as they are stored.
bool FrameFeed::findNeededParts(std::uint32_t wanted) {
    const std::optional<StoredRows> rows = decoder_.storedRows();
    if (!rows || rows->height == 0 || rows->stride * rows->height != wanted) return false;
    const std::vector<std::uint64_t>* needed = colour_.rowsNeeded(rows->width, rows->height);
    if (needed == nullptr || needed->size() * 64 < rows->height) return false;
    const auto isNeeded = [&](std::size_t stored) {
        const std::size_t y = rows->topDown ? stored : rows->height - 1 - stored;
        return ((*needed)[y / 64] >> (y % 64) & 1u) != 0;
    };
    parts_.clear();
    for (std::size_t stored = 0; stored < rows->height;) {
        if (!isNeeded(stored)) {
            ++stored;
            continue;
        }
        const std::size_t first = stored;
        while (stored < rows->height && isNeeded(stored)) ++stored;
        parts_.push_back({first * rows->stride, (stored - first) * rows->stride});
    }
    return true;
}

// A palette-change chunk: its entries change the movie's palette from the
// next frame on.  Only a palettised movie's palette can change; other
// movies' changes are read and dropped.
void FrameFeed::applyPaletteChange(std::uint32_t size) {
    if (!colour_.keepsMoviePalette()) {
        reader_.passPaletteChange(size);
        return;
    }
    const PaletteChange change = reader_.readPaletteChange(size);
    std::array<Myrgb, 256> colours{};
    for (std::size_t i = 0; i < change.count; ++i) {
        const PaletteChange::Entry& entry = change.entries[i];
        colours[i] = Myrgb{entry.red, entry.green, entry.blue};
    }
    colour_.changeEntries(change.first, colours.data(), change.count);
}

}  // namespace reelpack
