#!/usr/bin/env bash
# Makes the fuzzer's seed corpus in fuzz/corpus/: tiny movies from ffmpeg
# (Microsoft Video 1 with and without a PCM track, Video 1 as "CRAM", raw
# 24-, 32-, 16- and 8-bit with palette changes, Cinepak, a movie written to
# a pipe, Motion JPEG) and from the project's own AVI writer (uncompressed,
# Microsoft RLE 8 and 4, 8-bit Video 1), each behind the one byte that picks
# the options
# (bit 0 -debug, bit 1 -best, bit 2 -delta, bit 5 -global, bit 6 -dither;
# bits 3-4 make the output fail after 128, 1000 or 10000 bytes).
#
#   fuzz/make-corpus.sh BUILD_DIR     (BUILD_DIR holds makeavi)
set -euo pipefail
cd "$(dirname "$0")/.."
makeavi="${1:?usage: fuzz/make-corpus.sh BUILD_DIR}/makeavi"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v msvideo1 "$scratch/msvc.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -f lavfi -i sine=frequency=440:sample_rate=8000 \
   -frames:v 3 -t 0.25 -c:v msvideo1 -c:a pcm_s16le -ar 8000 -ac 1 "$scratch/msvc-pcm.avi"
ff -f lavfi -i testsrc=size=8x8:rate=12 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 "$scratch/raw.avi"
ff -f lavfi -i testsrc=size=12x6:rate=10 -frames:v 3 -f rawvideo -pix_fmt bgr24 "$scratch/frames.bgr24"
ff -f lavfi -i testsrc=size=12x8:rate=10 -frames:v 3 -f rawvideo -pix_fmt bgr24 "$scratch/frames8.bgr24"
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.3 -f s16le -ac 1 -ar 8000 "$scratch/audio.s16le"
# ffmpeg leaves the raw stream's handler code empty (and stores the rows top
# row first): give it the "DIB " code so that the frames are converted.
python3 - "$scratch/raw.avi" "$scratch/rawdib.avi" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'strh') + 8 + 4
data[at:at + 4] = b'DIB '
open(sys.argv[2], 'wb').write(data)
EOF
"$makeavi" dib 12 6 10 "$scratch/frames.bgr24" "$scratch/dib.avi" >/dev/null
"$makeavi" dib 12 6 10 "$scratch/frames.bgr24" "$scratch/dib-audio.avi" --audio "$scratch/audio.s16le" --rate 8000 >/dev/null
"$makeavi" dib 12 6 10 "$scratch/frames.bgr24" "$scratch/dib-topdown.avi" --top-down >/dev/null
"$makeavi" sample "$scratch/sample.avi" 16 8 4 >/dev/null
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v msvideo1 -tag:v CRAM "$scratch/cram.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v rawvideo -pix_fmt bgra "$scratch/bgra.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v rawvideo -pix_fmt rgb555le "$scratch/rgb555.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12:duration=0.25 \
   -vf "split[a][b];[b]palettegen=stats_mode=single:max_colors=16[p];[a][p]paletteuse=new=1:dither=none" \
   -c:v rawvideo -pix_fmt pal8 "$scratch/pal8.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v cinepak "$scratch/cinepak.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 -f avi - > "$scratch/piped.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v mjpeg -pix_fmt yuvj420p "$scratch/mjpeg.avi"
ff -f lavfi -i testsrc=size=16x8:rate=12 -frames:v 3 -c:v mjpeg -pix_fmt yuvj444p -huffman default \
   -f avi - > "$scratch/mjpeg-piped.avi"
"$makeavi" rle8 12 6 10 "$scratch/frames.bgr24" "$scratch/rle8.avi" --key 2 >/dev/null
"$makeavi" rle4 12 6 10 "$scratch/frames.bgr24" "$scratch/rle4.avi" --key 2 >/dev/null
"$makeavi" msvc8 12 8 10 "$scratch/frames8.bgr24" "$scratch/msvc8.avi" --key 2 >/dev/null

seed() {  # seed OPTIONS_BYTE MOVIE
    local name="fuzz/corpus/$(basename "$2" .avi)-opt$1"
    { printf "\\x$(printf %02x "$1")"; cat "$scratch/$2"; } > "$name"
}
rm -rf fuzz/corpus
mkdir -p fuzz/corpus
seed 0 msvc.avi;      seed 5 msvc.avi
seed 0 msvc-pcm.avi;  seed 4 msvc-pcm.avi
seed 0 raw.avi;       seed 0 rawdib.avi;     seed 2 rawdib.avi
seed 0 dib.avi;       seed 2 dib.avi;        seed 4 dib.avi;   seed 7 dib.avi
seed 1 dib-audio.avi; seed 6 dib-topdown.avi
seed 0 sample.avi;    seed 4 sample.avi
seed 9 dib.avi;       seed 28 msvc.avi       # output full after 128 and 10000 bytes
seed 0 cram.avi;      seed 96 cram.avi       # -global -dither
seed 0 bgra.avi;      seed 34 bgra.avi;      seed 0 rgb555.avi;  seed 64 rgb555.avi
seed 0 pal8.avi;      seed 4 pal8.avi;       seed 0 piped.avi
seed 0 cinepak.avi;   seed 6 cinepak.avi;    seed 96 cinepak.avi
seed 0 rle8.avi;      seed 4 rle8.avi;       seed 0 rle4.avi;    seed 0 msvc8.avi;   seed 4 msvc8.avi
seed 32 dib.avi;      seed 98 dib.avi
seed 0 mjpeg.avi;     seed 6 mjpeg.avi;      seed 96 mjpeg.avi;  seed 0 mjpeg-piped.avi
ls -l fuzz/corpus
