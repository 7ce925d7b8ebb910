#!/usr/bin/env bash
# The include rule of src/ (tools/check-layers.sh): kept by the tree, and
# caught when a file includes from a later layer, or not from src/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check=$here/tools/check-layers.sh

"$check" "$here/src"

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
plant() {  # plant FILE LINE: a copy of src/ with LINE put on top of FILE
    rm -rf "$copy/src"
    cp -r "$here/src" "$copy/src"
    sed -i "1i $2" "$copy/src/$1"
    if "$check" "$copy/src" >"$copy/out"; then
        echo "not caught: $2 in $1"
        exit 1
    fi
    grep -q "$1:1:" "$copy/out" || { echo "caught, but not named: $2 in $1"; cat "$copy/out"; exit 1; }
}
plant base/console.h '#include "run/reelpack.h"'
plant avi/avi.cpp '#include "codecs/framedecoder.h"'
plant colour/palette.h '#include "flc/flcfile.h"'
plant io/filelayer.cpp '#include "filelayer.h"'
echo "planted includes caught"
