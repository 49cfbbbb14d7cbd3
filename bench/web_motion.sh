#!/usr/bin/env bash
# The web view's live stream beside Debian's motion daemon's own MJPEG stream of the same
# footage, at the same size and rate: CPU per added viewer of each. Both watch one HTTP
# camera (tests/mjpeg_server.py) sending 1280 x 720 JPEG pictures at 5 a second; Ombrelix
# through bench_web, motion through its netcam with stream_maxrate 5. Not part of the tests.
#   bench/web_motion.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-10}
[ -x "$build/bin/bench_web" ] || { echo "no $build/bin/bench_web: build first" >&2; exit 1; }
command -v motion >/dev/null || { echo "motion is not installed (apt install motion)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The footage: ten seconds of a moving test picture, one JPEG per frame.
mkdir "$work/frames"
ffmpeg -v error -f lavfi -i testsrc2=duration=10:size=1280x720:rate=5 -q:v 3 "$work/frames/%04d.jpg"
/usr/bin/python3 "$root/tests/mjpeg_server.py" 0 "$work/frames" 5 > "$work/camera.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/camera.port" ] && break; sleep 0.1; done
camera="http://127.0.0.1:$(head -1 "$work/camera.port")/stream.mjpg"

echo "== Ombrelix (bench_web on $camera)"
OMBRELIX_VIDEO_DRIVERS="url:$camera" "$build/bin/bench_web" "$seconds" cpu

echo "== motion $(motion -h 2>&1 | head -1 | awk '{print $3}') (its stream of the same camera)"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/motion.conf" <<CONF
daemon off
log_level 4
target_dir $work/motion
netcam_url $camera
width 1280
height 720
framerate 5
picture_output off
movie_output off
webcontrol_port 0
stream_port $port
stream_localhost on
stream_maxrate 5
stream_quality 85
CONF
motion -n -c "$work/motion.conf" > "$work/motion.log" 2>&1 &
motion_pid=$!
pids+=($motion_pid)
for _ in $(seq 100); do curl -s -m 1 -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.2; done
ticks=$(getconf CLK_TCK)
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
printf "   viewers  CPU %% of a core  per added viewer\n"
one=""
for viewers in 0 1 2 5 10 25 50; do
    viewer_pids=()
    for _ in $(seq "$viewers"); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" &
        viewer_pids+=($!)
    done
    sleep 2
    before=$(cpu_of "$motion_pid")
    start=$(date +%s.%N)
    sleep "$seconds"
    after=$(cpu_of "$motion_pid")
    end=$(date +%s.%N)
    cpu=$(echo "($after - $before) / $ticks / ($end - $start) * 100" | bc -l)
    if [ "$viewers" = 1 ]; then one=$cpu; fi
    if [ "$viewers" -gt 1 ]; then
        per=$(echo "($cpu - $one) / ($viewers - 1)" | bc -l)
        printf "   %7d  %15.2f  %16.3f\n" "$viewers" "$cpu" "$per"
    else
        printf "   %7d  %15.2f  %16s\n" "$viewers" "$cpu" "-"
    fi
    for pid in "${viewer_pids[@]+"${viewer_pids[@]}"}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
done
