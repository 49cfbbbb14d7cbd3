#!/usr/bin/env bash
# CPU of network cameras, side by side in one run: the test RTSP server (tests/rtsp_server.py)
# serves one moving scene as a 1920 x 1080 main stream and a 640 x 360 sub-stream, H.264 at
# 15 pictures a second; every camera sees motion on every tick and records clips (clip=1),
# split every CLIP_MAX seconds (10 unless given) on both programs: the newest 50 events are
# kept, and a clip goes with its first event, so only clips of the last 20 s or so stay to
# be looked at.
#   new     Ombrelix with the sub-stream: pictures from the sub-stream, clips copied from the
#           main stream's packets
#   before  Ombrelix as it was before sub-streams (main stream only, clips re-encoded with
#           libx264): built once from that commit into BUILD_DIR/../build-before
#   motion  Debian's motion daemon, run as an outside program with its own configuration in a
#           temporary folder: netcam_url the sub-stream, netcam_high_url the main stream,
#           movie_passthrough on
# First one camera of each, then eight cameras of each at once (total CPU and memory).
# The CPU is the process's own user and system time over SECONDS seconds (20 unless given),
# counted from WARMUP seconds (5 unless given) after its start, as a percentage of one core;
# the memory is its resident size at the end of the count. Not for CI: it needs motion and a
# second build, and measures what the machine gives it.
#   bench/netcams.sh [BUILD_DIR] [SECONDS] [WARMUP] [CAMERAS]
# BEFORE=<commit> names the commit of the "before" build (by default the one before the
# packet feed came). KEEP=1 leaves the temporary folder (stores, logs, configurations).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
warmup=${3:-5}
many=${4:-8}
program=$build/bin/ombrelix
[ -x "$program" ] || { echo "no $program: build first (scripts/build.sh build)" >&2; exit 1; }
command -v motion >/dev/null || { echo "motion is not installed (apt-get install motion)" >&2; exit 1; }
fps=15
clip_max=${CLIP_MAX:-10}

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

# The "before" program: the tree of the commit before the packet feed, built once.
before_commit=${BEFORE:-$(git -C "$root" log --diff-filter=A --format=%H -- drivers/PacketFeed.h | tail -n 1)^}
before_commit=$(git -C "$root" rev-parse "$before_commit")
before=$(dirname "$build")/build-before
before_program=$before/build/bin/ombrelix
if [ ! -x "$before_program" ] || [ "$(cat "$before/commit" 2>/dev/null)" != "$before_commit" ]; then
    echo "building Ombrelix at ${before_commit:0:10} into $before (once)" >&2
    rm -rf "$before"
    mkdir -p "$before/src"
    git -C "$root" archive "$before_commit" | tar -x -C "$before/src"
    cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DOMBRELIX_BUILD_TESTS=OFF -DOMBRELIX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$before/build" --parallel 6 --target ombrelix jcv >/dev/null
    echo "$before_commit" > "$before/commit"
fi

# The scene: ffmpeg's moving test picture, two seconds in a loop.
mkdir -p "$work/scene"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=$fps" -frames:v $((2 * fps)) \
    -start_number 0 -q:v 3 "$work/scene/%05d.jpg"
/usr/bin/python3 "$root/tests/rtsp_server.py" --main 1920x1080 --sub 640x360 0 h264 \
    "$work/scene" "$fps" > "$work/server.port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$work/server.port" ] && break
    sleep 0.1
done
port=$(head -n 1 "$work/server.port")
[ -n "$port" ] || { echo "the test RTSP server did not start (gst-rtsp-server, x264enc)" >&2; exit 1; }
main=rtsp://127.0.0.1:$port/main
sub=rtsp://127.0.0.1:$port/sub

# user + system time of a process in clock ticks (fields 14 and 15 of /proc/PID/stat).
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_of() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# Measures the process pid started in dir; prints the figures.
measure() {
    local label=$1 pid=$2 cameras=$3 dir=$4
    sleep "$warmup"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$label: the program ended early" >&2
        return
    fi
    local cpu0 t0 cpu1 t1 rss
    cpu0=$(cpu_of "$pid")
    t0=$(date +%s.%N)
    sleep "$seconds"
    cpu1=$(cpu_of "$pid")
    t1=$(date +%s.%N)
    rss=$(rss_of "$pid")
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
    local clips=0 kinds="" clip events
    for clip in $(find "$dir" -name '*.mp4'); do
        clips=$((clips + 1))
        kinds+="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
            -of csv=p=0 "$clip")"$'\n'
    done
    kinds=$(printf '%s' "$kinds" | sort -u | paste -sd ' ')
    # The events Ombrelix logged (motion keeps no such log).
    events=$(cat "$dir"/*/log.txt 2>/dev/null | grep -c detect || true)
    [ "$label" != motion ] || events="-"
    awk -v label="$label" -v cameras="$cameras" -v c0="$cpu0" -v c1="$cpu1" -v hz="$ticks" \
        -v t0="$t0" -v t1="$t1" -v rss="$rss" -v clips="$clips" -v kinds="$kinds" \
        -v events="$events" 'BEGIN {
            cpu = 100 * (c1 - c0) / hz / (t1 - t0);
            printf "%-7s %d camera(s): %6.1f %% of one core (%5.1f %% per camera), %4d MB resident; %d clip(s) %s; %s events logged\n",
                   label, cameras, cpu, cpu / cameras, rss / 1024, clips, kinds, events }'
}

# Ombrelix, headless, on cameras network cameras: with the sub-stream (new) or without.
run_ombrelix() {
    local label=$1 binary=$2 cameras=$3 with_sub=$4
    local dir=$work/$label-$cameras
    mkdir -p "$dir/config/ombrelix" "$dir/store"
    local conf=$dir/config/ombrelix/ombrelix.conf
    echo "[sources]" > "$conf"
    local files=()
    for n in $(seq "$cameras"); do
        {
            echo "name$n=Camera $n"
            echo "url$n=$main"
            [ "$with_sub" = 0 ] || echo "sub$n=$sub"
            echo "transport$n=tcp"
        } >> "$conf"
        # The example motion camera (an event every tick, the newest 50 DIB kept) on source
        # n - 1, storing into its own folder, recording clips.
        sed -e "10s|.*|$dir/store/$n/|" -e "60s/.*/$((n - 1))/" "$root/examples/motion.cam" \
            > "$dir/camera$n.cam"
        mkdir -p "$dir/store/$n"
        printf '[ombrelix]\nclip=1\nclip_max=%d\n' "$clip_max" >> "$dir/camera$n.cam"
        files+=("$dir/camera$n.cam")
    done
    chmod 600 "$conf"
    (cd "$dir" && XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache \
        OMBRELIX_NO_INSTALL=1 exec "$binary" --headless "${files[@]}" >"$dir/out.log" 2>&1) &
    measure "$label" $! "$cameras" "$dir/store"
}

# motion with its own configuration: one camera file per camera.
run_motion() {
    local cameras=$1
    local dir=$work/motion-$cameras
    mkdir -p "$dir/store"
    cat > "$dir/motion.conf" <<EOF
daemon off
log_level 4
log_file $dir/motion.log
pid_file $dir/motion.pid
webcontrol_port 0
stream_port 0
EOF
    for n in $(seq "$cameras"); do
        mkdir -p "$dir/store/$n"
        cat > "$dir/camera$n.conf" <<EOF
camera_id $n
netcam_url $sub
netcam_high_url $main
netcam_params rtsp_transport=tcp
framerate $fps
target_dir $dir/store/$n
threshold 1
noise_tune off
noise_level 1
despeckle_filter
minimum_motion_frames 1
event_gap 1
pre_capture $((2 * fps))
post_capture $((3 * fps))
picture_output off
movie_output on
movie_passthrough on
movie_codec mp4
movie_max_time $clip_max
EOF
        echo "camera $dir/camera$n.conf" >> "$dir/motion.conf"
    done
    (cd "$dir" && exec motion -n -c "$dir/motion.conf" >"$dir/out.log" 2>&1) &
    measure motion $! "$cameras" "$dir/store"
}

echo "main $main (1920 x 1080), sub $sub (640 x 360), H.264 at $fps pictures a second;" \
     "$seconds s counted after $warmup s" >&2
for cameras in 1 "$many"; do
    run_ombrelix new "$program" "$cameras" 1
    run_ombrelix before "$before_program" "$cameras" 0
    run_motion "$cameras"
done
