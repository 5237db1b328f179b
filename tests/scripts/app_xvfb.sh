#!/usr/bin/env bash
# A real run under a virtual X server: the presentation opens its window,
# plays, shows the text band of order 0, ends on Escape with exit code 0
# within a second, and refuses with a message and a failure code when the
# display cannot switch to 640x480 or offers no OpenGL.
set -euo pipefail

build=${1:?usage: app_xvfb.sh BUILD_DIR}
exe="$build/vornquix"
[ -x "$exe" ] || { echo "FAIL: no program at $exe"; exit 1; }
for tool in Xvfb xwd convert xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup.sh)"; exit 1; }
done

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

# Starts an X server with the given screen size and options; sets DISPLAY.
start_x() {
    local size=$1 name=$2
    shift 2
    local fifo="$work/display.$name"
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp "$@" 3>"$fifo" 2>"$work/xvfb.$name.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$fifo" ] && break
        sleep 0.1
    done
    [ -s "$fifo" ] || { echo "FAIL: Xvfb $name did not start"; cat "$work/xvfb.$name.log"; exit 1; }
    export DISPLAY=":$(head -n1 "$fifo")"
}

# The program must end with a failure code and a message naming the problem.
expect_refusal() {
    local name=$1 pattern=$2 status=0
    timeout 20 "$exe" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    if [ "$status" -eq 0 ]; then
        echo "FAIL: exit code 0 on $name"; exit 1
    fi
    grep -q "$pattern" "$work/$name.err" || {
        echo "FAIL: no message about $pattern on $name:"; cat "$work/$name.err"; exit 1; }
    echo "ok: refused $name (exit $status): $(cat "$work/$name.err")"
}

# No sound server here: the program plays to SDL's silent device.
export SDL_AUDIODRIVER=dummy

start_x 800x600x24 large
expect_refusal "a display without a 640x480 mode" "display mode"
start_x 640x480x24 no-gl -extension GLX
expect_refusal "a display without OpenGL" "GLX"

# --- The real run.
start_x 640x480x24 main
"$exe" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=("$app")
window=""
for _ in $(seq 100); do
    window=$(xdotool search --name '^vornquix$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window titled vornquix"; cat "$work/app.err"; exit 1; }
sleep 3
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended by itself"; cat "$work/app.err"; exit 1; }

xwd -root -silent >"$work/shot.xwd"
convert "xwd:$work/shot.xwd" "$work/shot.png"
mean() { convert "$work/shot.png" -crop "$1" +repage -format "%[fx:mean.r] %[fx:maxima.r]" info:; }
read -r band_mean band_max <<<"$(mean 404x102+118+189)"
read -r edge_mean edge_max <<<"$(mean 640x150+0+0)"
echo "screen: text band red mean $band_mean max $band_max; top strip mean $edge_mean max $edge_max"
awk -v m="$band_mean" -v x="$band_max" 'BEGIN { exit !(m > 0.02 && x > 0.5) }' ||
    { echo "FAIL: the text band of order 0 is not on the screen"; exit 1; }
awk -v x="$edge_max" 'BEGIN { exit !(x < 0.01) }' ||
    { echo "FAIL: light outside the text band in order 0"; exit 1; }

xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 10); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    echo "FAIL: still running one second after Escape"; exit 1
fi
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit code $status after Escape"; cat "$work/app.err"; exit 1; }
echo "ok: ended on Escape with exit code 0"
