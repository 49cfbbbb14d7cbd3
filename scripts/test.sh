#!/usr/bin/env bash
# Installs what is missing, builds Ombrelix and runs every test: the full tree, then the
# core (and its tests, not run) built with clang, whose thread-safety analysis fails the
# build where a guarded member is used without its lock, then every test again (the
# window's, the event browser's and the service's among them; Qt itself is not
# instrumented) in a tree built with AddressSanitizer and UndefinedBehaviorSanitizer, then
# the threaded core tests (capture, engine, actions and the whole pattern runs among them,
# the camera set, platform with the network cameras' own threads) in a tree built with
# ThreadSanitizer, where a data race fails the test, and last the fuzz targets of the
# readers (fuzz/), built with clang and run for a minute each, side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELIX_WERROR=ON \
    -DOMBRELIX_BUILD_TESTS=ON -DOMBRELIX_BUILD_BENCH=ON
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" --timeout 300

# -Wthread-safety comes with every clang build (CMakeLists.txt); -Werror makes it fail.
"$root/scripts/build.sh" "$root/build-clang" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DOMBRELIX_WERROR=ON -DOMBRELIX_BUILD_GUI=OFF -DOMBRELIX_BUILD_BENCH=OFF

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
    -DOMBRELIX_SANITIZE=ON -DOMBRELIX_WERROR=ON -DOMBRELIX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" --timeout 600

"$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIX_TSAN=ON -DOMBRELIX_WERROR=ON -DOMBRELIX_BUILD_GUI=OFF -DOMBRELIX_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$root/build-tsan" --output-on-failure --parallel "$jobs" --timeout 600 \
    --label-regex '^(platform|drivers|capture|engine|actions|cameraset)$'

# The fuzz targets only (the libraries they read with), then each fuzzer for
# fuzz_seconds with its seed corpus; the corpus each one grows stays in the tree for the
# next run. A fuzzer that finds a fault leaves its input in build-fuzz/artifacts/.
fuzz_seconds=60
fuzz=$root/build-fuzz
cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIX_FUZZ=ON -DOMBRELIX_BUILD_GUI=OFF -DOMBRELIX_BUILD_TESTS=OFF \
    -DOMBRELIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz" --parallel "$jobs" --target ombrelix_fuzz
mkdir -p "$fuzz/artifacts"
pids=()
targets=(camera_file app_config image_folder jcv_bitmap)
for target in "${targets[@]}"; do
    mkdir -p "$fuzz/corpus/$target"
    "$fuzz/bin/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$fuzz/artifacts/$target-" "$fuzz/corpus/$target" \
        "$root/fuzz/corpus/$target" >"$fuzz/fuzz_$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for k in "${!targets[@]}"; do
    if ! wait "${pids[$k]}"; then
        echo "fuzz_${targets[$k]} found a fault:"
        tail -n 40 "$fuzz/fuzz_${targets[$k]}.log"
        failed=1
    fi
done
exit "$failed"
