#!/usr/bin/env bash
# CPU time of the whole Ombrelix program watching the pattern source on the offscreen
# platform, as a percentage of one core: one camera with an event on every tick storing
# DIB and JPEG (and its log), the same camera also recording clips, then four such cameras
# (without clips) on the same source. CPU time and
# events are counted from WARMUP seconds after the start (3 unless given) over SECONDS
# seconds of real time (20 unless given), so start-up is not part of the figure.
#   bench/cpu_watch.sh [BUILD_DIR] [SECONDS] [WARMUP] [DRIVERS] [SET]
# DRIVERS is the source list, "pattern" unless given (e.g. pattern:1920x1080 where the
# pattern driver takes a size, images:DIR for footage). SET "objects" measures instead the
# one camera plain, then with the person check (objects=person), then with every detection
# option on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
warmup=${3:-3}
drivers=${4:-pattern}
set=${5:-actions}
program=$build/bin/ombrelix
[ -x "$program" ] || { echo "no $program: build first (scripts/build.sh build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)

# utime + stime of a process in clock ticks (fields 14 and 15; the name has no blanks),
# and the same of its ended children (16 and 17: the converter runs).
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
children_cpu_of() { awk '{print $16 + $17}' "/proc/$1/stat"; }
# Events logged so far in the shared log (the camera keeps only its newest 50 images).
events() { grep -c detect "$1/log.txt" 2>/dev/null || echo 0; }
# Images of one kind kept now.
count() { find "$1" -name "*.$2" | wc -l; }

# Extension-block lines for the cameras of the next measure; none unless set.
extension=""

# The example motion camera (every tick an event, the newest 50 images kept) with JPEG on
# as well (line 9 of the camera file).
write_camera() {
    sed '9s/.*/1/' "$root/examples/motion.cam" > "$1"
    if [ -n "$extension" ]; then
        printf '[ombrelix]\n%s\n' "$extension" >> "$1"
    fi
}

# Runs the program on the camera files given, in a fresh folder, and prints the figures.
measure() {
    local label=$1
    shift
    local dir=$work/$label
    mkdir -p "$dir/ombrelix-images"
    local files=()
    for name in "$@"; do
        write_camera "$dir/$name"
        files+=("$name")
    done
    cd "$dir"
    QT_QPA_PLATFORM=offscreen OMBRELIX_VIDEO_DRIVERS=$drivers OMBRELIX_NO_INSTALL=1 \
        "$program" "${files[@]}" >/dev/null 2>&1 &
    local pid=$!
    sleep "$warmup"
    local cpu0 kids0 events0 t0 cpu1 kids1 events1 t1 dib jpg
    cpu0=$(cpu_of "$pid")
    kids0=$(children_cpu_of "$pid")
    events0=$(events "$dir/ombrelix-images")
    t0=$(date +%s.%N)
    sleep "$seconds"
    cpu1=$(cpu_of "$pid")
    kids1=$(children_cpu_of "$pid")
    events1=$(events "$dir/ombrelix-images")
    t1=$(date +%s.%N)
    dib=$(count "$dir/ombrelix-images" dib)
    jpg=$(count "$dir/ombrelix-images" jpg)
    kill -TERM "$pid"
    wait "$pid" || true
    local clips
    clips=$(count "$dir/ombrelix-images" mp4)
    [ "$clips" -eq 0 ] || echo "$label: $clips clips placed, $(du -ch "$dir"/ombrelix-images/*.mp4 | tail -1 | cut -f1)"
    awk -v label="$label" -v c0="$cpu0" -v c1="$cpu1" -v k0="$kids0" -v k1="$kids1" \
        -v hz="$ticks" -v t0="$t0" -v t1="$t1" -v events=$((events1 - events0)) -v dib="$dib" \
        -v jpg="$jpg" 'BEGIN {
            secs = (c1 - c0) / hz; kids = (k1 - k0) / hz; wall = t1 - t0;
            printf "%-12s program %.2f %% of one core, with its converter runs %.2f %% (%.1f s wall); %d events stored (%.2f per second), %d DIB and %d JPEG kept\n",
                   label, 100 * secs / wall, 100 * (secs + kids) / wall, wall, events, events / wall, dib, jpg }'
    cd "$root"
}

if [ "$set" = objects ]; then
    measure plain motion.cam
    extension="objects=person"
    measure person motion.cam
    extension=$'lighting=1\nflap=1\nperiods=1\nobjects=person'
    measure all-options motion.cam
    exit 0
fi
measure one-camera motion.cam
extension="clip=1"
measure one-camera-clips motion.cam
extension=""
measure four-cameras cam1.cam cam2.cam cam3.cam cam4.cam
