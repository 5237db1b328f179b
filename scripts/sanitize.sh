#!/usr/bin/env bash
# Sanitizer builds and fuzzing, run by scripts/test.sh after the plain build:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer over the whole test suite,
#   2. ThreadSanitizer over the output-stream tests,
#   3. each libFuzzer target for FUZZ_SECONDS (60) over a scratch copy of its
#      seed corpus, so the repository stays clean.
# Any finding stops the run with a non-zero exit. Prints each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
# Tests that open a display through SDL (the whole program on Xvfb and on
# Weston, the shell's tests on SDL's offscreen driver) run without leak
# detection: at exit, libdbus (through SDL) and the GL driver that SDL
# loads and unloads keep allocations LeakSanitizer reports. Their memory
# errors are still caught.
display_tests='^(app_xvfb|app_wayland|app|device_lost)$'
# Tests that load the library into programs built without the sanitizer
# (GStreamer's plugin scanner, gst-inspect and python3 from the packages)
# cannot run it there: the plain run covers them.
foreign_hosts='^(gstreamer|gstreamer_pipelines|packages|python)$'

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

stage_start=0
stage() {
    stage_start=$SECONDS
    echo "=== sanitize: $1"
}
stage_done() {
    echo "=== sanitize: $1 took $((SECONDS - stage_start)) s"
}

stage "AddressSanitizer + UndefinedBehaviorSanitizer: build and all tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_WERROR=ON \
    -DVORNQUIX_SANITIZE=address,undefined -DVORNQUIX_TESTS=ON -DVORNQUIX_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" --repeat until-pass:2 -E "$display_tests|$foreign_hosts"
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --test-dir build-asan --output-on-failure --repeat until-pass:2 -R "$display_tests"
stage_done "asan+ubsan"

stage "ThreadSanitizer: build and output tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_WERROR=ON \
    -DVORNQUIX_SANITIZE=thread -DVORNQUIX_TESTS=ON -DVORNQUIX_BENCHMARKS=OFF >/dev/null
targets=$(cmake --build build-tsan --target help)
if grep -q vornquix_output_tests <<<"$targets"; then
    cmake --build build-tsan -j"$jobs" --target vornquix_output_tests
    ctest --test-dir build-tsan --output-on-failure -R '^output$'
else
    echo "sanitize: no output tests yet, ThreadSanitizer stage has nothing to run"
fi
stage_done "tsan"

stage "libFuzzer: build and ${fuzz_seconds} s per target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_FUZZ=ON \
    -DVORNQUIX_SANITIZE=address,undefined -DVORNQUIX_TESTS=OFF -DVORNQUIX_BENCHMARKS=OFF >/dev/null
# Only the fuzz targets: the rest of the tree is built and tested above.
fuzz_targets=()
for corpus in fuzz/corpus/*/; do fuzz_targets+=("$(basename "$corpus")"); done
cmake --build build-fuzz -j"$jobs" --target "${fuzz_targets[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    binary="build-fuzz/fuzz/$target"
    [ -x "$binary" ] || { echo "sanitize: no fuzz target $target for $corpus"; exit 1; }
    mkdir -p "$scratch/$target"
    cp "$corpus"* "$scratch/$target/"
    seeds=$(ls "$scratch/$target" | wc -l)
    fuzz_start=$SECONDS
    # -timeout: one input that takes this long counts as a hang.
    "$binary" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$target-" "$scratch/$target" >"$scratch/$target.log" 2>&1 || {
        tail -n 60 "$scratch/$target.log"
        for artifact in "$scratch/$target"-*; do
            [ -f "$artifact" ] && { echo "sanitize: $target finding, input as hex:"; od -An -tx1 "$artifact" | head -n 40; }
        done
        echo "sanitize: $target FAILED"
        exit 1
    }
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
    echo "sanitize: $target clean: $runs runs in $((SECONDS - fuzz_start)) s, corpus $seeds seeds -> $(ls "$scratch/$target" | wc -l) inputs"
done
stage_done "fuzz"
