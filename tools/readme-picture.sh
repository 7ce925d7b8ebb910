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
# And doc/engine-palette.png, the same frame as a game's fixed palette shows
# it: the frame itself, then mapped into a 6-bit VGA table (the one the
# tests write, tests/support/palettefiles.cpp: a 6 x 7 x 6 colour cube and
# four greys) with "-palette", without and with "-dither" (when the built
# reelpack takes -palette).
#
#     tools/readme-picture.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/picture}
PHOTO=/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg
WIDTH=240 HEIGHT=180
OUT=doc/colour-modes.png
ENGINE_OUT=doc/engine-palette.png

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
# it is run with no arguments, with status 2, which a pipe would pass on
# under pipefail: the text is taken first) lists every option it takes.
accepts() {
    local usage
    usage=$("$BUILD/reelpack" 2>&1 || true)
    grep -Eq "^\s*$1\b" <<<"$usage"
}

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

if accepts -palette; then
    # The 6-bit VGA table: 768 bytes, every value 0 to 63.
    python3 - "$work/vga.pal" <<'PALETTE'
import sys
entries = [(r * 63 // 5, g * 63 // 6, b * 63 // 5) for r in range(6) for g in range(7) for b in range(6)]
entries += [(grey, grey, grey) for grey in (8, 21, 42, 55)]
open(sys.argv[1], "wb").write(bytes(value for entry in entries for value in entry))
PALETTE
    ff $(raw bgr24) -i "$work/frame.bgr24" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/source.rgb24"
    reduce vga -palette "$work/vga.pal"
    reduce vgadither -palette "$work/vga.pal" -dither
    ff $(raw rgb24) -i "$work/source.rgb24" $(raw rgb24) -i "$work/vga.rgb24" $(raw rgb24) -i "$work/vgadither.rgb24" \
       -filter_complex "[0][1][2]hstack=inputs=3" -frames:v 1 "$ENGINE_OUT"
    echo "$ENGINE_OUT: $(stat -c %s "$ENGINE_OUT") bytes"
fi
