#!/usr/bin/env bash
# CPU time of the whole Ombrelix program watching the pattern source (640 x 480, 24 bits)
# on the offscreen platform: one camera, then four cameras on the same source, each for
# SECONDS seconds of real time (20 unless given), as a percentage of one core.
#   bench/cpu_watch.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
program=$build/bin/ombrelix
[ -x "$program" ] || { echo "no $program: build first (scripts/build.sh build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)

# Runs the program on the camera files given, in a fresh folder, and prints the CPU share.
measure() {
    local label=$1
    shift
    local dir=$work/$label
    mkdir -p "$dir/ombrelix-images"
    local files=()
    for name in "$@"; do
        cp "$root/examples/motion.cam" "$dir/$name"
        files+=("$name")
    done
    cd "$dir"
    QT_QPA_PLATFORM=offscreen OMBRELIX_VIDEO_DRIVERS=pattern OMBRELIX_NO_INSTALL=1 \
        "$program" "${files[@]}" >/dev/null 2>&1 &
    local pid=$!
    local start end
    start=$(date +%s.%N)
    sleep "$seconds"
    # utime and stime of the process (fields 14 and 15; the name field has no blanks).
    local cpu
    cpu=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    end=$(date +%s.%N)
    kill -TERM "$pid"
    wait "$pid" || true
    local images
    images=$(find "$dir/ombrelix-images" -name '*.dib' | wc -l)
    awk -v label="$label" -v cpu="$cpu" -v hz="$ticks" -v t0="$start" -v t1="$end" \
        -v images="$images" 'BEGIN {
            secs = cpu / hz; wall = t1 - t0;
            printf "%-12s cpu %.2f s in %.1f s wall = %.2f %% of one core (%d images kept)\n",
                   label, secs, wall, 100 * secs / wall, images }'
    cd "$root"
}

measure one-camera motion.cam
measure four-cameras cam1.cam cam2.cam cam3.cam cam4.cam
