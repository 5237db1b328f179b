#!/usr/bin/env bash
# A run on Wayland, natively: a private Weston compositor shows its output in
# a window of a virtual X server, and the presentation, with no X display of
# its own, talks Wayland to Weston. The 1280x720 output has no 640x480 mode
# of its own: the picture fills the middle 960x720 between black bars, and
# Escape (typed into Weston's window, which hands it on) ends the run with
# exit code 0.
# (Weston's headless backend offers no input seat, and SDL 2.26's Wayland
# driver crashes in its start-up without one; hence the X11 backend.)
set -euo pipefail

build=${1:?usage: app_wayland.sh BUILD_DIR}
exe="$build/vornquix"
[ -x "$exe" ] || { echo "FAIL: no program at $exe"; exit 1; }
for tool in Xvfb weston xwd convert xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup.sh)"; exit 1; }
done

# The measuring scripts' scratch folder, clean-up and X server.
# shellcheck source=scripts/private-session.sh
source "$(dirname "$0")/../../scripts/private-session.sh"
session_scratch
start_x_server "$work" 1280x720x24 || { echo "FAIL: Xvfb did not start"; exit 1; }

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
weston --backend=x11-backend.so --socket=vornquix-test --idle-time=0 --width=1280 \
    --height=720 --use-pixman >"$work/weston.log" 2>&1 &
weston_pid=$!
pids+=("$weston_pid")
for _ in $(seq 100); do
    [ -S "$work/run/vornquix-test" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -S "$work/run/vornquix-test" ]; then
    echo "SKIP: Weston does not start here:"; tail -5 "$work/weston.log"; exit 77
fi
sleep 1  # the shell's own clients

env -u DISPLAY WAYLAND_DISPLAY=vornquix-test SDL_AUDIODRIVER=dummy "$exe" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=("$app")
sleep 4
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended by itself:"; cat "$work/app.err"; exit 1; }
grep -q "no 640x480 mode.*1280x720.*960x720" "$work/app.err" ||
    { echo "FAIL: no line about the picture scaled to 960x720:"; cat "$work/app.err"; exit 1; }
[ "$(wc -l <"$work/app.err")" -eq 1 ] || { echo "FAIL: more than one line on stderr:"; cat "$work/app.err"; exit 1; }

xwd -root -silent >"$work/shot.xwd"
convert "xwd:$work/shot.xwd" "$work/shot.png"
band=$(convert "$work/shot.png" -crop 606x153+337+283 +repage -format "%[fx:mean.r] %[fx:maxima.r]" info:)
bars=$(convert "$work/shot.png" -crop 160x720+0+0 +repage -format "%[fx:maxima]" info:)
bars="$bars $(convert "$work/shot.png" -crop 160x720+1120+0 +repage -format "%[fx:maxima]" info:)"
echo "wayland: text band red mean and max $band; brightest in the bars $bars"
read -r band_mean band_max <<<"$band"
awk -v m="$band_mean" -v x="$band_max" 'BEGIN { exit !(m > 0.02 && x > 0.5) }' ||
    { echo "FAIL: the scaled text band is not in the middle of Weston's output"; exit 1; }
[ "$bars" = "0 0" ] || { echo "FAIL: the side bars are not black"; exit 1; }

# Weston's own window on the X server takes the key and hands it on.
for window in $(xdotool search --name '^Weston Compositor'); do
    xdotool windowfocus "$window" 2>/dev/null || true
done
xdotool mousemove 640 360
sleep 0.2
xdotool key Escape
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
