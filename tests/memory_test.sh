#!/usr/bin/env bash
# Files whose size fields claim gigabytes, converted by the real program
# inside an address space of 400 MB: each run ends with status 0 (and a
# complete FLC file) or 1 (and no file at all), one last line that says how
# it ended, and no crash.  Nothing may be sized by a field that was not
# checked first.
#
#   bash tests/memory_test.sh PATH/TO/reelpack BUILD_DIR
#
# AddressSanitizer reserves terabytes of address space at start, so under it
# the limit is left off and the cases run without it.
set -uo pipefail
binary="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

limit="ulimit -v 400000"
if grep -q __asan_init "$binary"; then
    echo "note: AddressSanitizer build; running without the address-space limit"
    limit=":"
fi

# ---- the movies -------------------------------------------------------------
python3 - "$work" <<'EOF'
import struct, sys, os
out = sys.argv[1]

def chunk(cid, data, size=None):
    body = cid + struct.pack('<I', len(data) if size is None else size) + data
    return body + (b'\0' if len(data) % 2 else b'')

def lst(kind, body, size=None):
    return b'LIST' + struct.pack('<I', len(body) + 4 if size is None else size) + kind + body

def movie(handler, width, height, bits, frames, total=None, frame_id=b'00dc', before_movi=b'',
          avi_buffer=0, stream_buffer=0, movi_size=None, frame_sizes=None, movi_extra=b''):
    total = len(frames) if total is None else total
    avih = struct.pack('<14I', 83333, 0, 0, 0x10, total, 0, 1, avi_buffer, width, height, 0, 0, 0, 0)
    strh = b'vids' + handler + struct.pack('<IHHIIIIIIII4h', 0, 0, 0, 0, 1, 12, 0, total,
                                           stream_buffer, 0, 0, 0, 0, 0, 0)
    strf = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, 0, 0, 0, 0, 0)
    hdrl = lst(b'hdrl', chunk(b'avih', avih) + lst(b'strl', chunk(b'strh', strh) + chunk(b'strf', strf)))
    sizes = frame_sizes or [None] * len(frames)
    movi = b''.join(chunk(frame_id, f, s) for f, s in zip(frames, sizes)) + movi_extra
    body = b'AVI ' + hdrl + before_movi + lst(b'movi', movi, movi_size)
    return b'RIFF' + struct.pack('<I', len(body)) + body

def solid_blocks(width, height, colour=0x801F):
    return struct.pack('<H', colour) * ((width // 4) * (height // 4))

def save(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

small = solid_blocks(16, 16)
# A frame chunk whose size field says 0xFFFFFFF0 bytes: only what a 16 x 16
# Video 1 frame can use is read (skip codes of 0 blocks fill the rest of what
# the file holds), the rest is passed over.
padded = small + b'\x00\x84' * 200
save('msvc-frame-fffffff0.avi', movie(b'MSVC', 16, 16, 16, [padded, small], frame_sizes=[0xFFFFFFF0, None]))
# The same with the size at its very top, in a movie list that claims 4 GB too.
save('msvc-frame-ffffffff.avi', movie(b'MSVC', 16, 16, 16, [padded], frame_sizes=[0xFFFFFFFF], movi_size=0xFFFFFFFF))
# A frame chunk claiming 4 GB in a file that ends a few bytes later.
save('msvc-frame-cut.avi', movie(b'MSVC', 16, 16, 16, [small], frame_sizes=[0xFFFFFFF0]))
# A "DIB " header of 8192 x 8192 over frames of 48 bytes.
save('dib-8192-tiny-frames.avi', movie(b'DIB ', 8192, 8192, 24, [b'\x40' * 48] * 3, frame_id=b'00db'))
# A "DIB " frame chunk claiming 2 GB.
save('dib-frame-7fffffff.avi', movie(b'DIB ', 4, 4, 24, [b'\x40' * 48], frame_id=b'00db', frame_sizes=[0x7FFFFFFF]))
# A JUNK chunk of 4 GB between the headers and the movie list, and one inside it.
save('junk-4gb.avi', movie(b'MSVC', 16, 16, 16, [small], before_movi=chunk(b'JUNK', b'', 0xFFFFFFFF)))
save('junk-4gb-in-movi.avi', movie(b'MSVC', 16, 16, 16, [small, small], total=3,
                                   movi_extra=chunk(b'JUNK', b'', 0xFFFFFFFE) + chunk(b'00dc', small)))
# Buffer-size hints of 4 GB, which nothing may allocate by.
save('huge-buffer-hints.avi', movie(b'MSVC', 16, 16, 16, [small, small], avi_buffer=0xFFFFFFFF,
                                     stream_buffer=0xFFFFFFFF))
# An 8192 x 8192 Video 1 movie of one frame of a single block: the picture
# buffers alone need about 200 MB.
save('msvc-8192-one-block.avi', movie(b'MSVC', 8192, 8192, 16, [struct.pack('<H', 0x801F)], total=2))
# 1024 x 1024, one frame, a header claiming 65535 frames (-delta keeps the
# file small: the repeated frames are "no change" bodies).
save('msvc-1024-claims-65535.avi', movie(b'MSVC', 1024, 1024, 16, [solid_blocks(1024, 1024)], total=65535))
EOF

# ---- the runs ----------------------------------------------------------------
failures=0
fail() {
    echo "FAIL $1: $2"
    failures=$((failures + 1))
}

# Checks that an FLC file's frames add up to its length and number F + 1.
flc_complete() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
if len(data) < 128 or struct.unpack('<H', data[4:6])[0] != 0xAF12:
    sys.exit('no FLC header')
frames = struct.unpack('<H', data[6:8])[0]
at, count = 128, 0
while at < len(data):
    size, kind = struct.unpack('<IH', data[at:at + 6])
    if kind != 0xF1FA or size < 16 or at + size > len(data):
        sys.exit('frame %d does not add up' % count)
    at += size
    count += 1
if count != frames + 1:
    sys.exit('%d frames, not %d' % (count, frames + 1))
EOF
}

# run NAME EXPECTED [OPTIONS...]; EXPECTED is 0, 1 or "any" (0 or 1: a run
# that meets the address-space limit may end with "Not enough memory").
run() {
    local name="$1" expected="$2"
    shift 2
    local folder="$work/run-$name"
    mkdir -p "$folder"
    cp "$work/$name.avi" "$folder/"
    (
        $limit
        exec "$binary" "$@" "$folder/$name.avi"
    ) >"$folder/../$name.log" 2>&1
    local status=$?
    local last
    last=$(tail -n 1 "$folder/../$name.log")
    if [[ "$status" != 0 && "$status" != 1 ]]; then
        fail "$name" "status $status; last line: $last"
    elif [[ "$expected" != any && "$status" != "$expected" ]]; then
        fail "$name" "status $status, not $expected; last line: $last"
    elif [[ -z "${last//[[:space:]]/}" ]]; then
        fail "$name" "no last line"
    elif grep -q "Sanitizer\|runtime error" "$folder/../$name.log"; then
        fail "$name" "sanitizer report"
    fi
    local entries
    entries=$(ls -A "$folder" | tr '\n' ' ')
    if [[ "$status" == 0 ]]; then
        [[ "$entries" == "$name.avi $name.avi.flc " ]] || fail "$name" "folder holds: $entries"
        if [[ -f "$folder/$name.avi.flc" ]]; then
            problem=$(flc_complete "$folder/$name.avi.flc" 2>&1) || fail "$name" "FLC file: $problem"
        fi
    else
        [[ "$entries" == "$name.avi " ]] || fail "$name" "folder holds: $entries"
    fi
    echo "$name ${*:-}: status $status: $last"
    rm -rf "$folder"
}

run msvc-frame-fffffff0 0
run msvc-frame-ffffffff 0
run msvc-frame-cut 1
run dib-8192-tiny-frames 1
run dib-frame-7fffffff 1
run junk-4gb 1
run junk-4gb-in-movi 0
run huge-buffer-hints 0
run huge-buffer-hints 0 -delta
run msvc-8192-one-block any
run msvc-8192-one-block any -delta
run msvc-1024-claims-65535 0 -delta

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "memory test: all runs ended cleanly"
