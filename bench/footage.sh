#!/usr/bin/env bash
# Detection on real footage: fetches the two clips Debian ships (opencv-doc's vtest.avi,
# pedestrians on a footpath; node-opencv's motion.mov, a coin pushed by a pen) into the build
# tree's footage folder, never into the source tree, and runs bench_footage on them.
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

cmake --build "$build" --target bench_footage
"$build/bin/bench_footage" "$footage/vtest.avi" "$footage/motion.mov"
