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
# bounded time (a refused module leaves no file; what the tool said is kept
# beside, in OUT_DIR.said).
render() {
    local tool=$1/vornquix-render out=$2
    mkdir -p "$out" "$out.said"
    "$tool" --embedded "$out/embedded.wav" 2>/dev/null
    for m in "$scratch"/base/fuzz/corpus/fuzz_play/*; do
        "$tool" "$m" "$out/$(basename "$m").wav" --seconds "$seconds" >/dev/null 2>"$out.said/$(basename "$m").log" || true
    done
}
# A module in which nothing can sound is refused now; a build from before
# rendered it as silence. Such a refusal is no difference in sound.
refused_silence() {  # NAME.wav
    local name=$1
    [ -e "$scratch/before/$name" ] && [ ! -e "$scratch/after/$name" ] &&
        grep -q "nothing in it can sound" "$scratch/after.said/${name%.wav}.log" &&
        [ "$(tail -c +45 "$scratch/before/$name" | tr -d '\000' | wc -c)" = 0 ]
}
render "$scratch/base/build" "$scratch/before"
render "$new_build" "$scratch/after"

compared=0 differ=0 refused=0
# A module one build refuses and the other plays differs too, unless it was
# silence refused for having nothing that can sound.
for name in $( (cd "$scratch/before" && ls; cd "$scratch/after" && ls) | sort -u); do
    if refused_silence "$name"; then
        refused=$((refused + 1))
        continue
    fi
    if [ ! -e "$scratch/before/$name" ] || [ ! -e "$scratch/after/$name" ]; then
        echo "only one build rendered: $name"
        differ=$((differ + 1))
        continue
    fi
    compared=$((compared + 1))
    cmp -s "$scratch/before/$name" "$scratch/after/$name" || { echo "differs: $name"; differ=$((differ + 1)); }
done
echo "renders compared: $compared, differing: $differ; silent before and refused now (nothing can sound): $refused"
[ "$differ" -eq 0 ]
