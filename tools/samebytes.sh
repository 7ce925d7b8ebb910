#!/usr/bin/env bash
# samebytes.sh: shows that two builds of reelpack behave byte for byte the
# same.  It makes a set of small test movies (every form reelpack reads, as
# ffmpeg and the project's makeavi write them, plus tests/fixtures/*.avi),
# converts each with both builds in every mode and some pairs of modes, from
# a file and from standard input, and compares the FLC files, standard
# output, exit status, whether an FLC file was made and the files each run
# leaves.  Standard error is compared too but, unless --strict-stderr is
# given, a difference there is only reported, not counted.
#
#   tools/samebytes.sh [--strict-stderr] [--keep] OLD_BINARY NEW_BINARY [MAKEAVI]
#
# MAKEAVI is the project's AVI writer (by default the makeavi next to
# OLD_BINARY).  --keep leaves the working folder in place and prints its name.
# Exit status: 0 when nothing differs (but standard error, without
# --strict-stderr), 1 when something does, 2 for a usage or setup error.
set -euo pipefail

usage() {
    echo "usage: $0 [--strict-stderr] [--keep] OLD_BINARY NEW_BINARY [MAKEAVI]"
}

strict_stderr=0
keep=0
positional=()
for argument in "$@"; do
    case "$argument" in
        --strict-stderr) strict_stderr=1 ;;
        --keep) keep=1 ;;
        -h | --help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) positional+=("$argument") ;;
    esac
done
if [[ ${#positional[@]} -lt 2 || ${#positional[@]} -gt 3 ]]; then
    usage >&2
    exit 2
fi

# An absolute path to an existing executable, or exit with status 2.
executable() {
    local path=$1
    if [[ ! -f "$path" || ! -x "$path" ]]; then
        echo "$0: $path is not an executable file" >&2
        exit 2
    fi
    printf '%s/%s\n' "$(cd "$(dirname "$path")" && pwd)" "$(basename "$path")"
}

old_binary=$(executable "${positional[0]}")
new_binary=$(executable "${positional[1]}")
makeavi=$(executable "${positional[2]:-$(dirname "${positional[0]}")/makeavi}")
repo=$(cd "$(dirname "$0")/.." && pwd)

for tool in ffmpeg cmp dd grep; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is needed" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/samebytes.XXXXXX")
cleanup() {
    if [[ $keep -eq 1 ]]; then
        echo "working folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

movies="$work/movies"
mkdir -p "$movies" "$work/runs"

# ---- Test movies -------------------------------------------------------------

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

size=160x120
width=160
height=120
# Every source ends (palettegen waits for the end of its input).
pattern="testsrc2=size=$size:rate=12:duration=2"
fractal="mandelbrot=size=$size:rate=12,trim=duration=2"

# Uncompressed, as ffmpeg writes them (rows top row first).
ff -f lavfi -i "$pattern" -frames:v 12 -c:v rawvideo -pix_fmt bgr24 "$movies/bgr24.avi"
ff -f lavfi -i "$fractal" -frames:v 10 -c:v rawvideo -pix_fmt bgra "$movies/bgra.avi"
ff -f lavfi -i "$pattern" -frames:v 12 -c:v rawvideo -pix_fmt rgb555le "$movies/rgb555.avi"
# Palettised: one palette for the movie, and a new palette for every frame
# (a palette-change chunk before each).
ff -f lavfi -i "$fractal" -frames:v 10 \
    -vf "split[a][b];[b]palettegen=max_colors=200[p];[a][p]paletteuse=dither=none" \
    -c:v rawvideo -pix_fmt pal8 "$movies/pal8.avi"
ff -f lavfi -i "$pattern" -frames:v 10 \
    -vf "split[a][b];[b]palettegen=stats_mode=single:max_colors=64[p];[a][p]paletteuse=new=1:dither=none" \
    -c:v rawvideo -pix_fmt pal8 "$movies/pal8-changes.avi"
# Compressed.
ff -f lavfi -i "$pattern" -frames:v 12 -c:v msvideo1 "$movies/msvc16.avi"
ff -f lavfi -i "$fractal" -frames:v 10 -c:v cinepak "$movies/cinepak.avi"
# With an audio stream interleaved.
ff -f lavfi -i "$pattern" -f lavfi -i "sine=frequency=440:sample_rate=22050" -frames:v 12 -t 1 \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 1 "$movies/audio.avi"
ff -f lavfi -i "$pattern" -f lavfi -i "sine=frequency=330:sample_rate=11025" -frames:v 12 -t 1 \
    -c:v msvideo1 -c:a pcm_s16le -ac 2 "$movies/msvc16-audio.avi"
# Motion JPEG (decoded by libjpeg-turbo), and a picture of odd size.
ff -f lavfi -i "$pattern" -frames:v 12 -c:v mjpeg "$movies/mjpeg.avi"
ff -f lavfi -i "testsrc2=size=161x121:rate=12:duration=2" -frames:v 12 -c:v rawvideo -pix_fmt bgr24 \
    "$movies/odd-bgr24.avi"
# Written to a pipe: the headers' frame counts are 0.
ff -f lavfi -i "$pattern" -frames:v 12 -c:v rawvideo -pix_fmt bgr24 -f avi - >"$movies/piped-bgr24.avi"
ff -f lavfi -i "$pattern" -frames:v 12 -c:v msvideo1 -f avi - >"$movies/piped-msvc16.avi"
# Dropped frames: frames 3 to 5 left out become empty frame chunks.
ff -f lavfi -i "$pattern" -frames:v 12 -vf "select='not(between(n\,3\,5))'" -fps_mode passthrough \
    -c:v rawvideo -pix_fmt bgr24 "$movies/dropped.avi"

# The project's writer: raw frames (and sound) in, Microsoft RLE, 8-bit
# Video 1 and "DIB " movies (rows bottom row first, or top row first) out.
ff -f lavfi -i "$pattern" -frames:v 16 -f rawvideo -pix_fmt bgr24 "$work/frames.bgr24"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000" -t 1.4 -f s16le -ac 1 "$work/sound.s16le"
frames="$work/frames.bgr24"
"$makeavi" rle8 $width $height 12 "$frames" "$movies/rle8.avi" --key 6 >/dev/null
"$makeavi" rle4 $width $height 12 "$frames" "$movies/rle4.avi" --key 6 >/dev/null
"$makeavi" msvc8 $width $height 12 "$frames" "$movies/msvc8.avi" --key 6 >/dev/null
"$makeavi" rle8 $width $height 12 "$frames" "$movies/rle8-onekey.avi" --key 0 >/dev/null
"$makeavi" dib $width $height 12 "$frames" "$movies/dib.avi" >/dev/null
"$makeavi" dib $width $height 12 "$frames" "$movies/dib-topdown.avi" --top-down >/dev/null
"$makeavi" dib $width $height 12 "$frames" "$movies/dib-audio.avi" --audio "$work/sound.s16le" --rate 8000 --channels 1 >/dev/null
"$makeavi" sample "$movies/sample.avi" 160 120 20 >/dev/null

# makeavi writes no OpenDML file, and ffmpeg only writes one past 1 GB, so a
# small one is put together here: an ffmpeg movie of 8 frames (its reserved
# "JUNK" turned into the "LIST" "odml" it stands for, "dmlh" counting all
# frames) and a "RIFF" "AVIX" part after it holding 6 more frames.
le32() {
    local value=$1
    printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((value & 255)) $(((value >> 8) & 255)) \
        $(((value >> 16) & 255)) $(((value >> 24) & 255)))"
}
patch_at() { # FILE OFFSET: overwrites the file's bytes at OFFSET with standard input
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
opendml="$movies/opendml.avi"
first_part=8
second_part=6
ff -f lavfi -i "$pattern" -frames:v $first_part -c:v rawvideo -pix_fmt bgr24 "$opendml"
dmlh=$(LC_ALL=C grep -obUa dmlh "$opendml" | head -n 1 | cut -d: -f1)
if [[ -z "$dmlh" ]] || [[ "$(dd if="$opendml" bs=1 skip=$((dmlh - 12)) count=4 status=none)" != JUNK ]]; then
    echo "$0: ffmpeg's movie has no reserved OpenDML header" >&2
    exit 2
fi
printf LIST | patch_at "$opendml" $((dmlh - 12))
le32 $((first_part + second_part)) | patch_at "$opendml" $((dmlh + 8))
ff -f lavfi -i "$fractal" -frames:v $second_part -f rawvideo -pix_fmt bgr24 "$work/more.bgr24"
frame_bytes=$((width * height * 3))
movie_list_bytes=$((4 + second_part * (8 + frame_bytes)))
{
    printf RIFF; le32 $((4 + 8 + movie_list_bytes)); printf AVIX
    printf LIST; le32 $movie_list_bytes; printf movi
    for ((frame = 0; frame < second_part; frame++)); do
        printf 00db; le32 $frame_bytes
        dd if="$work/more.bgr24" bs=$frame_bytes skip=$frame count=1 status=none
    done
} >>"$opendml"

# The project's own small fixtures.
for fixture in "$repo"/tests/fixtures/*.avi; do
    if [[ -e "$fixture" ]]; then cp "$fixture" "$movies/fixture-$(basename "$fixture")"; fi
done

# ---- Runs --------------------------------------------------------------------

option_sets=(
    ""
    "-debug"
    "-best"
    "-global"
    "-dither"
    "-delta"
    "-best -dither"
    "-global -dither"
    "-delta -debug"
    "-global -delta"
    "-best -delta"
    "-dither -delta"
)
piped_option_sets=("" "-delta")

# A run that hangs is stopped after this long (and shows as exit status 124);
# no run is timed otherwise.
hang_guard=()
if command -v timeout >/dev/null; then hang_guard=(timeout -k 10 600); fi

# run_binary BINARY RUN_FOLDER SIDE MOVIE PIPED OPTIONS...: converts a fresh
# copy of MOVIE in RUN_FOLDER/SIDE, keeping SIDE.stdout, SIDE.stderr and
# SIDE.status beside it.
run_binary() {
    local binary=$1 run=$2 side=$3 movie=$4 piped=$5
    shift 5
    mkdir -p "$run/$side"
    cp "$movies/$movie" "$run/$side/$movie"
    local status=0
    if [[ $piped -eq 1 ]]; then
        (
            cd "$run/$side"
            set +e +o pipefail
            # A real pipe (not a redirection, which would be a seekable file).
            # shellcheck disable=SC2002
            cat "$movie" 2>/dev/null | "${hang_guard[@]}" "$binary" "$@" -o out.flc - >"../$side.stdout" 2>"../$side.stderr"
            exit "${PIPESTATUS[1]}"
        ) || status=$?
    else
        (
            cd "$run/$side"
            "${hang_guard[@]}" "$binary" "$@" "$movie" </dev/null >"../$side.stdout" 2>"../$side.stderr"
        ) || status=$?
    fi
    echo "$status" >"$run/$side.status"
}

# What cmp says about two files of the run folder, without its "cmp: ".
first_difference() {
    (
        cd "$1"
        cmp "$2" "$3" 2>&1 || true
    ) | head -n 1 | sed 's/^cmp: //'
}

# leftovers FOLDER OUTPUT MOVIE: the files a run left besides the movie and
# the FLC file, on one line.
leftovers() {
    local path name names=()
    for path in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        [[ -e "$path" || -L "$path" ]] || continue
        name=${path##*/}
        if [[ "$name" != "$2" && "$name" != "$3" ]]; then names+=("$name"); fi
    done
    echo "${names[*]}"
}

runs=0
differing=0
stderr_only=0
converted=0

# compare RUN_FOLDER MOVIE LABEL OUTPUT_NAME: prints a line for each
# difference and counts the run.
compare() {
    local run=$1 movie=$2 label=$3 output=$4
    local failed=0 stderr_differs=0 where="$movie [$label]"
    local old_status new_status
    old_status=$(cat "$run/OLD.status")
    new_status=$(cat "$run/NEW.status")
    if [[ "$old_status" != "$new_status" ]]; then
        echo "DIFF $where: exit status differs (OLD $old_status, NEW $new_status)"
        failed=1
    fi
    local old_flc="$run/OLD/$output" new_flc="$run/NEW/$output"
    if [[ -e "$old_flc" && -e "$new_flc" ]]; then
        converted=$((converted + 1))
        if ! cmp -s "$old_flc" "$new_flc"; then
            echo "DIFF $where: FLC bytes differ ($(first_difference "$run" "OLD/$output" "NEW/$output" |
                sed 's/, line [0-9]*$//');" \
                "sizes $(wc -c <"$old_flc") and $(wc -c <"$new_flc"))"
            failed=1
        fi
    elif [[ -e "$old_flc" ]]; then
        echo "DIFF $where: output exists for OLD only"
        failed=1
    elif [[ -e "$new_flc" ]]; then
        echo "DIFF $where: output exists for NEW only"
        failed=1
    fi
    if ! cmp -s "$run/OLD.stdout" "$run/NEW.stdout"; then
        echo "DIFF $where: stdout differs ($(first_difference "$run" OLD.stdout NEW.stdout))"
        failed=1
    fi
    local old_files new_files
    old_files=$(leftovers "$run/OLD" "$output" "$movie")
    new_files=$(leftovers "$run/NEW" "$output" "$movie")
    if [[ "$old_files" != "$new_files" ]]; then
        echo "DIFF $where: other files left in the run folder differ (OLD: ${old_files:-none}; NEW: ${new_files:-none})"
        failed=1
    fi
    if ! cmp -s "$run/OLD.stderr" "$run/NEW.stderr"; then
        stderr_differs=1
        if [[ $strict_stderr -eq 1 ]]; then
            echo "DIFF $where: stderr differs ($(first_difference "$run" OLD.stderr NEW.stderr))"
            failed=1
        else
            echo "NOTE $where: stderr differs ($(first_difference "$run" OLD.stderr NEW.stderr); permitted)"
        fi
    fi
    runs=$((runs + 1))
    if [[ $failed -eq 1 ]]; then
        differing=$((differing + 1))
    elif [[ $stderr_differs -eq 1 ]]; then
        stderr_only=$((stderr_only + 1))
    fi
}

run_number=0
# one_run MOVIE PIPED OPTIONS: both binaries, then the comparison.
one_run() {
    local movie=$1 piped=$2 options=$3
    run_number=$((run_number + 1))
    local run="$work/runs/$run_number"
    local -a words=()
    if [[ -n "$options" ]]; then read -r -a words <<<"$options"; fi
    local label=${options:-no options} output="$movie.flc"
    if [[ $piped -eq 1 ]]; then
        label="$label, from standard input"
        output=out.flc
    fi
    run_binary "$old_binary" "$run" OLD "$movie" "$piped" "${words[@]}"
    run_binary "$new_binary" "$run" NEW "$movie" "$piped" "${words[@]}"
    compare "$run" "$movie" "$label" "$output"
    rm -rf "$run"
}

movie_count=0
for path in "$movies"/*.avi; do
    movie=$(basename "$path")
    movie_count=$((movie_count + 1))
    for options in "${option_sets[@]}"; do
        one_run "$movie" 0 "$options"
    done
    for options in "${piped_option_sets[@]}"; do
        one_run "$movie" 1 "$options"
    done
done

echo "$movie_count movies; $converted runs made an FLC file with both builds"
if [[ $stderr_only -gt 0 ]]; then
    echo "$stderr_only runs differ only in stderr (permitted without --strict-stderr)"
fi
echo "$runs runs, $differing differ"
[[ $differing -eq 0 ]]
