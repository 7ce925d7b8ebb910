#!/usr/bin/env bash
# Builds the libFuzzer target with clang in build/fuzz and fuzzes for SECONDS
# on a scratch copy of the seed corpus (the committed corpus is not touched).
# Exits non-zero on any finding; the input that shows it is kept in
# build/fuzz/findings/ (crash-*, timeout-*, oom-*, leak-*).
#
#   fuzz/run.sh SECONDS [EXTRA LIBFUZZER OPTIONS...]
#
# REELPACK_FUZZ_BUILD overrides the build folder; REELPACK_FUZZ_CORPUS names a
# corpus folder to keep growing instead of a scratch copy.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: fuzz/run.sh SECONDS [libFuzzer options]}"
shift
build="${REELPACK_FUZZ_BUILD:-build/fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DREELPACK_FUZZ=ON -DREELPACK_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target reelpack_fuzz

if [[ -n "${REELPACK_FUZZ_CORPUS:-}" ]]; then
    corpus="$REELPACK_FUZZ_CORPUS"
    mkdir -p "$corpus"
    cp -n fuzz/corpus/* "$corpus"/
    scratch=""
else
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    corpus="$scratch/corpus"
    mkdir -p "$corpus"
    cp fuzz/corpus/* "$corpus"/
fi
findings="$build/findings"
mkdir -p "$findings"

# Pictures are capped inside the target, so no single allocation of a sound
# run comes near 256 MiB: anything larger was sized by an unchecked field.
"$build/fuzz/reelpack_fuzz" "$corpus" \
    -dict=fuzz/reelpack.dict \
    -max_total_time="$seconds" \
    -rss_limit_mb=2048 \
    -malloc_limit_mb=256 \
    -timeout=10 \
    -max_len=16384 \
    -print_final_stats=1 \
    -artifact_prefix="$findings/" \
    "$@"
