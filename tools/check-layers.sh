#!/usr/bin/env bash
# Checks the include rule of src/: the layers stand in the order
#   base, io, avi, colour, codecs, flc, run
# and a file includes only from its own folder's layer or one before it,
# always written from src/ ("colour/palette.h").  main.cpp may include
# anything.  Prints every include that breaks the rule and exits 1; exits 0
# when there is none.
#
#   tools/check-layers.sh [SRC_FOLDER]   (default: the src/ beside tools/)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
layers=(base io avi colour codecs flc run)

rank() {
    local i
    for i in "${!layers[@]}"; do
        [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }
    done
    echo -1
}

broken=0
checked=0
while IFS= read -r -d '' file; do
    relative=${file#"$src"/}
    folder=${relative%%/*}
    if [[ $relative == "$folder" ]]; then
        [[ $relative == main.cpp ]] && continue
        echo "$relative: every source file stands in a layer folder"
        broken=1
        continue
    fi
    own=$(rank "$folder")
    if ((own < 0)); then
        echo "$relative: $folder is not a layer (${layers[*]})"
        broken=1
        continue
    fi
    while IFS= read -r line; do
        included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"${line#*:}")
        number=${line%%:*}
        checked=$((checked + 1))
        if [[ $included != */* ]]; then
            echo "$relative:$number: \"$included\" is not written from src/"
            broken=1
            continue
        fi
        if [[ ! -f $src/$included ]]; then
            echo "$relative:$number: \"$included\" does not exist under src/"
            broken=1
            continue
        fi
        theirs=$(rank "${included%%/*}")
        if ((theirs > own)); then
            echo "$relative:$number: \"$included\" runs back up from $folder to ${included%%/*}"
            broken=1
        fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((broken)); then
    echo "the include rule is broken"
    exit 1
fi
echo "include rule kept ($checked includes)"
