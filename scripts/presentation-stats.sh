#!/usr/bin/env bash
# Frame rate per scene and the mixer thread's share of one core, over one
# whole play of the embedded song: the presentation runs at 640x480 on a
# private X server, its sound going to a private PulseAudio server's null
# sink, with the frame logger of the sync measurement preloaded.
#
#   bash scripts/presentation-stats.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
exe=${VORNQUIX:-$build/vornquix}
logger="$build/tools/sync-probe/libvornquix-frame-logger.so"
for file in "$exe" "$logger" "$build/vornquix-render"; do
    [ -e "$file" ] || { echo "presentation-stats: $file is missing (build first)" >&2; exit 1; }
done
for tool in Xvfb pulseaudio pactl xdotool; do
    command -v "$tool" >/dev/null || { echo "presentation-stats: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
logger=$(realpath "$logger")

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=scripts/private-session.sh
source scripts/private-session.sh
start_sound_server "$work" || exit 1
start_x_server "$work" 640x480x24 || exit 1

# Where each order begins, from the song's own timeline (one line per block).
"$build/vornquix-render" --embedded "$work/song.wav" --timeline "$work/timeline" >/dev/null 2>&1
seconds=$(awk 'END { printf "%d", ($1 + 1) * 884 / 44100 + 1 }' "$work/timeline")

VORNQUIX_FRAME_LOG="$work/frames.log" LD_PRELOAD="$logger" "$exe" >/dev/null 2>"$work/app.err" &
app=$!
pids+=("$app")
sleep 1
# The mixer thread is the one at real-time priority (policy 1, field 41).
cpu_ticks() { awk '{ print $14 + $15 }' "$1"; }
mixer=""
for stat in /proc/"$app"/task/*/stat; do
    [ "$(awk '{ print $41 }' "$stat")" = 1 ] && mixer=$stat
done
start_ticks=$([ -n "$mixer" ] && cpu_ticks "$mixer" || echo 0)
start_time=$(date +%s%N)
sleep "$seconds"
end_ticks=$([ -n "$mixer" ] && cpu_ticks "$mixer" || echo 0)
end_time=$(date +%s%N)
window=$(xdotool search --name '^vornquix$' | head -n1)
xdotool windowfocus --sync "$window" key Escape
wait "$app"
pids=("${pids[@]/$app}")

if [ -n "$mixer" ]; then
    awk -v t="$((end_ticks - start_ticks))" -v hz="$(getconf CLK_TCK)" -v ns="$((end_time - start_time))" \
        'BEGIN { printf "mixer thread: %.2f %% of one core over %.0f s\n", 100 * t / hz / (ns / 1e9), ns / 1e9 }'
else
    echo "mixer thread: not found (no real-time priority here)"
fi
# Frame k at t seconds after the first frame shows the song about t seconds
# in (the sound starts with the first frame).
awk -v timeline="$work/timeline" '
    BEGIN {
        while ((getline line < timeline) > 0) { split(line, f, " "); order[f[1]] = f[2]; blocks = f[1] }
        split("orders 0-1 title|orders 2-3 sphere|orders 4-7 helix and text|orders 8-9 lattice|orders 10-11 text|orders 12-16 closing", names, "|")
    }
    function scene(o) { return o <= 1 ? 1 : o <= 3 ? 2 : o <= 7 ? 3 : o <= 9 ? 4 : o <= 11 ? 5 : 6 }
    NR == 1 { first = $1 }
    {
        t = ($1 - first) / 1e9
        b = int(t * 44100 / 884)
        if (b > blocks) next
        s = scene(order[b])
        if (NR > 1) { frames[s]++; time[s] += ($1 - last) / 1e9 }
        last = $1
    }
    END { for (s = 1; s <= 6; s++) if (time[s] > 0) printf "%-28s %6.1f frames/s (%d frames)\n", names[s], frames[s] / time[s], frames[s] }
' "$work/frames.log"
