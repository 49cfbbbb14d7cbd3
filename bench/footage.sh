#!/usr/bin/env bash
# Detection on real footage: fetches the two clips Debian ships (opencv-doc's vtest.avi,
# pedestrians on a footpath; node-opencv's motion.mov, a coin pushed by a pen) into the build
# tree's footage folder, never into the source tree, and runs bench_footage on them, then the
# whole program on vtest (bench/cpu_watch.sh).
# Usage: bench/footage.sh [BUILD_DIR]; OMBRELIX_FOOTAGE names another folder for the clips.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
footage=${OMBRELIX_FOOTAGE:-$build/footage}
mkdir -p "$footage"

if [ ! -f "$footage/vtest.avi" ] || [ ! -f "$footage/motion.mov" ]; then
    packages=$(mktemp -d)
    trap 'rm -rf "$packages"' EXIT
    (cd "$packages" && apt-get download opencv-doc node-opencv)
    for package in "$packages"/*.deb; do
        dpkg-deb -x "$package" "$packages/tree"
    done
    for clip in vtest.avi motion.mov; do
        found=$(find "$packages/tree" -name "$clip" -type f | head -n 1)
        if [ -z "$found" ]; then
            echo "footage.sh: $clip is not in the packages" >&2
            exit 1
        fi
        cp "$found" "$footage/$clip"
    done
fi

cmake --build "$build" --target bench_footage ombrelix jcv
"$build/bin/bench_footage" "$footage/vtest.avi" "$footage/motion.mov"

# The whole program on vtest (its first 40 s as 24-bit BMP files, which the images: source
# plays at its 10 pictures a second, as the clip was filmed): the CPU of the camera plain,
# with the person check and with every option.
frames=$footage/vtest-frames
if [ ! -f "$frames/0400.bmp" ]; then
    mkdir -p "$frames"
    ffmpeg -loglevel error -y -i "$footage/vtest.avi" -frames:v 400 -pix_fmt bgr24 \
        "$frames/%04d.bmp"
fi
echo
"$root/bench/cpu_watch.sh" "$build" 20 3 "images:$frames" objects
