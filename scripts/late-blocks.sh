#!/usr/bin/env bash
# Runs the presentation for MINUTES (default 30) with its sound going to a
# private PulseAudio server's null sink, on a private 640x480 X server,
# beside two CPU hogs (busy loops bounded by `timeout`, started and ended
# here), then ends it with Escape and reports how many blocks of sound the
# device reached before the mixer thread had refilled them. Not part of the
# tests: it takes half an hour and two cores.
#
#   bash scripts/late-blocks.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
minutes=${2:-30}
exe=${VORNQUIX:-$build/vornquix}
[ -x "$exe" ] || { echo "late-blocks: no program at $exe" >&2; exit 1; }
for tool in Xvfb pulseaudio pactl xdotool timeout; do
    command -v "$tool" >/dev/null || { echo "late-blocks: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        [ -n "$pid" ] || continue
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

seconds=$((minutes * 60))
for _ in 1 2; do
    timeout "$((seconds + 60))" bash -c 'while :; do :; done' &
    pids+=($!)
done

"$exe" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=("$app")
echo "late-blocks: playing for $minutes minutes beside two CPU hogs (load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
sleep "$seconds"
kill -0 "$app" 2>/dev/null || { echo "late-blocks: the program ended early:" >&2; cat "$work/app.err" >&2; exit 1; }
echo "late-blocks: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
window=$(xdotool search --name '^vornquix$' | head -n1)
xdotool windowfocus --sync "$window" key Escape
status=0
wait "$app" || status=$?
pids=("${pids[@]/$app}")
[ "$status" -eq 0 ] || { echo "late-blocks: exit code $status:" >&2; cat "$work/app.err" >&2; exit 1; }
if grep -q "no sound server answered\|refused the stream" "$work/app.err"; then
    echo "late-blocks: the program did not play through the sound server:" >&2; cat "$work/app.err" >&2; exit 1
fi
late=$(sed -n 's/^vornquix: \([0-9]*\) blocks of sound were mixed after the device had reached them$/\1/p' "$work/app.err")
echo "late blocks in $minutes minutes: ${late:-0}"
