#!/usr/bin/env bash
# Real runs under a virtual X server. At 640x480 the presentation takes the
# mode, plays, shows the text band of order 0 and ends on Escape with exit
# code 0 within a second. A 1280x720 screen has no such mode: it fills the
# screen with the picture scaled into the middle 960x720 between black bars,
# says so in one line, and ends on Escape. --window opens a window of the
# picture's shape. Without a display, or without OpenGL, it refuses with a
# message and exit code 1.
set -euo pipefail

build=${1:?usage: app_xvfb.sh BUILD_DIR}
exe="$build/vornquix"
[ -x "$exe" ] || { echo "FAIL: no program at $exe"; exit 1; }
for tool in Xvfb xwd convert xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup.sh)"; exit 1; }
done

# The measuring scripts' scratch folder, clean-up and X server.
# shellcheck source=scripts/private-session.sh
source "$(dirname "$0")/../../scripts/private-session.sh"
session_scratch

# Starts an X server with the given screen size, name and options; sets DISPLAY.
start_x() {
    start_x_server "$work" "$@" || { echo "FAIL: Xvfb $2 did not start"; cat "$work/xvfb.$2.log"; exit 1; }
}

# The program must end with exit code 1 and a message naming the problem.
expect_refusal() {
    local name=$1 pattern=$2 status=0
    timeout 20 "$exe" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    if [ "$status" -ne 1 ]; then
        echo "FAIL: exit code $status on $name"; cat "$work/$name.err"; exit 1
    fi
    grep -q "$pattern" "$work/$name.err" || {
        echo "FAIL: no message about $pattern on $name:"; cat "$work/$name.err"; exit 1; }
    echo "ok: refused $name (exit $status): $(cat "$work/$name.err")"
}

# Starts the program with the given arguments and waits for its window,
# then for three seconds of it running.
start_app() {
    start_windowed 10 "$exe" "$@"
    sleep 3
    kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended by itself"; cat "$work/app.err"; exit 1; }
}

size_of() {
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
    echo "${WIDTH}x${HEIGHT}"
}

source "$(dirname "$0")/screenshots.sh"

# No sound server here: the program plays to SDL's silent device.
export SDL_AUDIODRIVER=dummy

# --- No display at all, or one that is not there: quickly refused.
start=$(date +%s%N)
(unset DISPLAY WAYLAND_DISPLAY; expect_refusal "no display" "no display")
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$elapsed_ms" -lt 1000 ] || { echo "FAIL: the refusal without a display took $elapsed_ms ms"; exit 1; }
echo "ok: refused without a display in $elapsed_ms ms"
(unset WAYLAND_DISPLAY; export DISPLAY=:97; expect_refusal "a display that is not there" 'X display ":97"')

start_x 640x480x24 no-gl -extension GLX
expect_refusal "a display without OpenGL" "GLX"

# --- A screen without a 640x480 mode: full screen with black bars.
start_x 1280x720x24 wide
start_app
grep -q "no 640x480 mode.*1280x720.*960x720" "$work/app.err" ||
    { echo "FAIL: no line about the picture scaled to 960x720:"; cat "$work/app.err"; exit 1; }
[ "$(wc -l <"$work/app.err")" -eq 1 ] || { echo "FAIL: more than one line on stderr:"; cat "$work/app.err"; exit 1; }
geometry=$(size_of "$window")
[ "$geometry" = "1280x720" ] || { echo "FAIL: the window is $geometry, not the whole 1280x720 screen"; exit 1; }
shoot
# The text band of order 0 at 1.5 times its size in the middle 960x720.
read -r band_mean band_max <<<"$(red 606x153+337+283)"
left_bar=$(brightest 160x720+0+0)
right_bar=$(brightest 160x720+1120+0)
echo "wide screen: text band red mean $band_mean max $band_max; brightest in the bars $left_bar $right_bar"
awk -v m="$band_mean" -v x="$band_max" 'BEGIN { exit !(m > 0.02 && x > 0.5) }' ||
    { echo "FAIL: the scaled text band is not in the middle of the screen"; exit 1; }
awk -v l="$left_bar" -v r="$right_bar" 'BEGIN { exit !(l == 0 && r == 0) }' ||
    { echo "FAIL: the side bars are not black"; exit 1; }
end_with_escape 1

# --- --window on the same screen: a window of the picture's shape.
start_app --window
geometry=$(size_of "$window")
width=${geometry%x*}
height=${geometry#*x}
echo "window: $geometry"
[ $((width * 3)) -eq $((height * 4)) ] || { echo "FAIL: the window is $geometry, not 4:3"; exit 1; }
[ ! -s "$work/app.err" ] || { echo "FAIL: a window says something:"; cat "$work/app.err"; exit 1; }
end_with_escape 1

# --- The real mode.
start_x 640x480x24 main
start_app
shoot
read -r band_mean band_max <<<"$(red 404x102+118+189)"
read -r edge_mean edge_max <<<"$(red 640x150+0+0)"
echo "screen: text band red mean $band_mean max $band_max; top strip mean $edge_mean max $edge_max"
awk -v m="$band_mean" -v x="$band_max" 'BEGIN { exit !(m > 0.02 && x > 0.5) }' ||
    { echo "FAIL: the text band of order 0 is not on the screen"; exit 1; }
awk -v x="$edge_max" 'BEGIN { exit !(x < 0.01) }' ||
    { echo "FAIL: light outside the text band in order 0"; exit 1; }
[ ! -s "$work/app.err" ] || { echo "FAIL: the real mode says something:"; cat "$work/app.err"; exit 1; }
end_with_escape 1
