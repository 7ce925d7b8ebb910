// FLC players of other projects, run as a user would run them, each showing
// a file as the pictures it decodes: three bytes a pixel (red, green, blue),
// top row first, frame after frame.
//
//   ffmpeg      its FLC decoder, every frame in the file (the ring frame too)
//   Pillow      PIL.Image under the system's Python 3 (/usr/bin/python3),
//               seeking frame after frame; it stops after the header's frame
//               count, so the ring frame is not shown
//   GStreamer   gst-launch-1.0 with flxdec, every frame in the file
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "testfiles.h"

namespace reelpack::testing {

enum class FlcPlayer { Ffmpeg, Pillow, GStreamer };

std::string playerName(FlcPlayer player);

// For GoogleTest's messages.
void PrintTo(FlcPlayer player, std::ostream* out);

// Whether the player can run here (its program on PATH, Pillow importable,
// the flxdec element present); found out once per player.
bool playerAvailable(FlcPlayer player);

// What the player showed of a file: its frames, and false in `completed`
// when it stopped with an error (the frames before the error are kept).
struct PlayerShow {
    Bytes rgb;
    bool completed = false;
};

// Plays the FLC file of pictures `width` pixels wide; output files go to folder,
// the player's messages to log.
PlayerShow playFlc(FlcPlayer player, const std::string& flc, int width, const TempFolder& folder,
                   const std::string& log);

// One frame as a player decodes it in its own palettised form: pixel values
// (top row first) and the 256 palette entries it shows them through (red,
// green, blue).
struct IndexedShow {
    Bytes pixels;
    Bytes palette;  // 768 bytes
};

// The frames of the file as ffmpeg (its "pal8" frames: the pixel values,
// then 256 entries of blue, green, red, alpha) or Pillow (mode "P"
// pictures and their palettes) decodes them; false in completed when the
// player stopped with an error.  GStreamer shows colours only.
struct IndexedPlayback {
    std::vector<IndexedShow> frames;
    bool completed = false;
};
IndexedPlayback playFlcIndexed(FlcPlayer player, const std::string& flc, int width, int height,
                               const TempFolder& folder, const std::string& log);

}  // namespace reelpack::testing
