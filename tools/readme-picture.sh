#!/usr/bin/env bash
# Makes doc/colour-modes.png, the README's picture of the colour modes: one
# still frame of a photo (a sunset, smooth gradients and fine detail; from
# the Debian package lomiri-wallpapers-16.04) reduced to 256 colours four
# ways, in a 2 x 2 grid of 240 x 180 pictures:
#
#     fixed 3-3-2 (the default)   | "-best" (a palette per frame)
#     "-global" (one palette)     | "-global -dither"
#
# ffmpeg cuts the frame; the reduced pictures come from reelpack itself when
# its usage text lists -global, otherwise from tools/quantise (the same
# colour stages on raw frames).
#
#     tools/readme-picture.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/picture}
PHOTO=/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg
WIDTH=240 HEIGHT=180
OUT=doc/colour-modes.png

if [[ ! -e $PHOTO ]]; then
    SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q lomiri-wallpapers-16.04 >/dev/null
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELPACK_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target reelpack makeavi quantise >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -loglevel error -y "$@"; }
raw() { echo -f rawvideo -pix_fmt "$1" -s "${WIDTH}x${HEIGHT}"; }

# The frame: the photo scaled to twice the width, the middle cut out.
ff -i "$PHOTO" -vf "scale=$((2 * WIDTH)):-2,crop=$WIDTH:$HEIGHT" -frames:v 1 \
   -f rawvideo -pix_fmt bgr24 "$work/frame.bgr24"

# Whether the built reelpack knows an option: its usage text (printed when
# it is run with no arguments) lists every option it takes.
accepts() { "$BUILD/reelpack" 2>&1 | grep -Eq "^\s*$1\b"; }

# reduce NAME OPTION...: the frame reduced as reelpack's OPTIONs would, as
# raw rgb24 in $work/NAME.rgb24.
reduce() {
    local name=$1; shift
    if [[ $* != *-global* ]] || accepts -global; then
        [[ -e $work/frame.avi ]] || "$BUILD/makeavi" dib $WIDTH $HEIGHT 25 "$work/frame.bgr24" "$work/frame.avi" >/dev/null
        cp "$work/frame.avi" "$work/$name.avi"
        "$BUILD/reelpack" "$@" "$work/$name.avi" >/dev/null
        ff -i "$work/$name.avi.flc" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/$name.rgb24"
    else
        local extra=()
        [[ $* == *-dither* ]] && extra=(--dither)
        "$BUILD/quantise" $WIDTH $HEIGHT "$work/frame.bgr24" "$work/$name.rgb24" --mode global "${extra[@]}" 2>/dev/null
    fi
}
reduce fixed
reduce best -best
reduce global -global
reduce dither -global -dither

ff $(raw rgb24) -i "$work/fixed.rgb24" $(raw rgb24) -i "$work/best.rgb24" \
   $(raw rgb24) -i "$work/global.rgb24" $(raw rgb24) -i "$work/dither.rgb24" \
   -filter_complex "[0][1][2][3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0" -frames:v 1 "$OUT"
echo "$OUT: $(stat -c %s "$OUT") bytes"
