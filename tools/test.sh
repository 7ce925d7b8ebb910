#!/usr/bin/env bash
# Installs what the build and the tests need (Debian), builds reelpack twice
# (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer), runs
# every test in both builds, then fuzzes the whole input path for a while.
set -euo pipefail
cd "$(dirname "$0")/.."

# ffmpeg makes the test movies; ffmpeg, Pillow (python3-pil) and GStreamer's
# flxdec (gstreamer1.0-tools, gstreamer1.0-plugins-good bsdutils) play the FLC files;
# libjpeg-turbo (libjpeg62-turbo-dev, found by pkg-config) decodes Motion JPEG.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev ffmpeg
          python3-pil gstreamer1.0-tools gstreamer1.0-plugins-good bsdutils pkg-config libjpeg62-turbo-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -eq 0 ]] || SUDO=sudo
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

jobs=$(nproc)

echo "== optimised build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELPACK_BENCH=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== portable build (no SIMD: the plain code beside every SSE2 routine)"
cmake -S . -B build/portable -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELPACK_SIMD=OFF
cmake --build build/portable -j "$jobs"
ctest --test-dir build/portable --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELPACK_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

if [[ -x fuzz/run.sh ]]; then
    echo "== fuzzing"
    fuzz/run.sh "${REELPACK_FUZZ_SECONDS:-120}"
fi
echo "== all tests passed"
