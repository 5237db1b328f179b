#!/usr/bin/env bash
# Proves that a change leaves the sound alone: renders the embedded song and
# every module of the base commit's play corpus (crafted, hostile and
# real-song seeds) with two builds and compares the files byte for byte.
#
#   bash scripts/compare-renders.sh BASE_COMMIT [NEW_BUILD_DIR]
#
# BASE_COMMIT is built in a scratch worktree; NEW_BUILD_DIR (default build/)
# holds the build to check. Exits 1 on the first difference.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: compare-renders.sh BASE_COMMIT [NEW_BUILD_DIR]}
new_build=${2:-build}
seconds=${RENDER_SECONDS:-20}
scratch=$(mktemp -d)
trap 'git worktree remove --force "$scratch/base" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

git worktree add -q --detach "$scratch/base" "$base"
cmake -S "$scratch/base" -B "$scratch/base/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNQUIX_TESTS=OFF -DVORNQUIX_BENCHMARKS=OFF >/dev/null
cmake --build "$scratch/base/build" -j"$(nproc)" --target vornquix-render >/dev/null

# render BUILD OUT_DIR: the embedded song in full, each corpus module for a
# bounded time (a refused module leaves no file, on both sides alike).
render() {
    local tool=$1/vornquix-render out=$2
    mkdir -p "$out"
    "$tool" --embedded "$out/embedded.wav" 2>/dev/null
    for m in "$scratch"/base/fuzz/corpus/fuzz_play/*; do
        "$tool" "$m" "$out/$(basename "$m").wav" --seconds "$seconds" >/dev/null 2>&1 || true
    done
}
render "$scratch/base/build" "$scratch/before"
render "$new_build" "$scratch/after"

compared=0 differ=0
# A module one build refuses and the other plays differs too.
for name in $( (cd "$scratch/before" && ls; cd "$scratch/after" && ls) | sort -u); do
    if [ ! -e "$scratch/before/$name" ] || [ ! -e "$scratch/after/$name" ]; then
        echo "only one build rendered: $name"
        differ=$((differ + 1))
        continue
    fi
    compared=$((compared + 1))
    cmp -s "$scratch/before/$name" "$scratch/after/$name" || { echo "differs: $name"; differ=$((differ + 1)); }
done
echo "renders compared: $compared, differing: $differ"
[ "$differ" -eq 0 ]
