#!/usr/bin/env bash
# Installs what is missing, builds Ombrelix and starts it from the build tree.
#   scripts/run.sh [CAMERA.cam ...]
# Without arguments it opens the example camera, copied once into run/, the folder
# Ombrelix works in (its images and logs go to run/ombrelix-images/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only what running needs: the program and its converter (tests and benchmarks are
# scripts/test.sh's). One progress line; the whole output goes to build/run-build.log.
mkdir -p "$root/build"
log=$root/build/run-build.log
echo "Building Ombrelix (log: $log) ..."
if ! { cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DOMBRELIX_BUILD_TESTS=OFF -DOMBRELIX_BUILD_BENCH=OFF &&
    cmake --build "$root/build" --parallel "$(nproc)" --target ombrelix jcv; } >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "The build failed; the whole log is $log" >&2
    exit 1
fi

cameras=()
for camera in "$@"; do
    cameras+=("$(realpath "$camera")")
done

work=$root/run
mkdir -p "$work/ombrelix-images"
if ((${#cameras[@]} == 0)); then
    [ -f "$work/motion.cam" ] || cp "$root/examples/motion.cam" "$work/motion.cam"
    cameras=("$work/motion.cam")
fi
cd "$work"

# Run from the build tree without installing it first.
export OMBRELIX_NO_INSTALL=1
# A machine without a webcam watches the built-in moving pattern instead.
if [ -z "${OMBRELIX_VIDEO_DRIVERS:-}" ] && ! compgen -G "/dev/video*" >/dev/null; then
    export OMBRELIX_VIDEO_DRIVERS=pattern
fi
echo "Starting Ombrelix in $work with ${cameras[*]}"
exec "$root/build/bin/ombrelix" "${cameras[@]}"
