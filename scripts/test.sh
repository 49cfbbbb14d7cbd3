#!/usr/bin/env bash
# Installs what is missing, builds Ombrelix and runs every test: the full tree, then the
# core tests again in a tree built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the threaded core tests (capture, engine, actions and the whole pattern runs among
# them, the camera set, platform with the network cameras' own threads) in a tree built with
# ThreadSanitizer, where a data race fails the test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELIX_WERROR=ON \
    -DOMBRELIX_BUILD_TESTS=ON -DOMBRELIX_BUILD_BENCH=ON
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" --timeout 300

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
    -DOMBRELIX_SANITIZE=ON -DOMBRELIX_WERROR=ON -DOMBRELIX_BUILD_GUI=OFF -DOMBRELIX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" --timeout 600

"$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIX_TSAN=ON -DOMBRELIX_WERROR=ON -DOMBRELIX_BUILD_GUI=OFF -DOMBRELIX_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$root/build-tsan" --output-on-failure --parallel "$jobs" --timeout 600 \
    --label-regex '^(platform|drivers|capture|engine|actions|cameraset)$'
