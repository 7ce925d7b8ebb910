#!/usr/bin/env bash
# Builds reelpack and converts a sample movie that the project makes itself.
set -euo pipefail
cd "$(dirname "$0")/.."
# libjpeg-turbo (found by pkg-config) decodes Motion JPEG.
for package in cmake ninja-build g++ pkg-config libjpeg62-turbo-dev; do
    dpkg -s "$package" >/dev/null 2>&1 || missing="${missing:-} $package"
done
if [[ -n "${missing:-}" ]]; then
    SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
    $SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELPACK_TESTS=OFF >/dev/null
cmake --build build/release --target reelpack makeavi
mkdir -p out
build/release/makeavi sample out/sample.avi
build/release/reelpack -debug out/sample.avi
echo "The FLC file is $(pwd)/out/sample.avi.flc"
