#!/usr/bin/env bash
# Runs the presentation on SDL's offscreen video driver (no screen, the swap
# shows nothing and waits for nothing) with SDL's silent audio driver and
# prints its resident memory once a minute, then the growth from the first
# minute to the last.
#
#   bash scripts/measure-memory.sh [BUILD_DIR] [MINUTES]     (default: build 10)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
minutes=${2:-10}
exe=${VORNQUIX:-$build/vornquix}
[ -x "$exe" ] || { echo "measure-memory: no program at $exe" >&2; exit 1; }

SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$exe" >/dev/null 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$app/status"; }
first=""
for minute in $(seq "$minutes"); do
    sleep 60
    kill -0 "$app" 2>/dev/null || { echo "measure-memory: the program ended after $minute minutes" >&2; exit 1; }
    rss=$(rss_kb)
    [ -n "$first" ] || first=$rss
    echo "minute $minute: RSS $((rss / 1024)) MiB ($rss kB)"
done
echo "growth from minute 1 to minute $minutes: $(( (rss - first) / 1024 )) MiB ($((rss - first)) kB)"
