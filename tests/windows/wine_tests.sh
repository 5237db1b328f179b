#!/usr/bin/env bash
# The Windows build under Wine, on a private X server and a private
# PulseAudio server with a null sink (as scripts/measure-sync.sh uses):
# render.exe writes the samples of the native vornquix-render; the show
# starts, draws the text band of order 0 and plays to the sink the sound of
# the native render; Escape ends it with exit code 0; a 1280x720 screen,
# which has no 640x480 mode, gets the picture scaled between black bars; the
# wave-out device's position steps are measured and printed; --window opens
# a window of the picture's shape.
#   bash tests/windows/wine_tests.sh WINDOWS_BUILD NATIVE_BUILD
# SHOT=FILE.png keeps the screenshot of the show; KEEP=1 the scratch folder.
set -euo pipefail

windows=$(realpath "${1:?usage: wine_tests.sh WINDOWS_BUILD NATIVE_BUILD}")
native=$(realpath "${2:?usage: wine_tests.sh WINDOWS_BUILD NATIVE_BUILD}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for f in "$windows/vornquix.exe" "$windows/render.exe" "$windows/vornquix.dll" "$windows/position_steps.exe" \
    "$native/vornquix-render"; do
    [ -f "$f" ] || { echo "FAIL: $f is missing (bash scripts/windows.sh build; the native build in $native)"; exit 1; }
done
for tool in wine wineboot wineserver Xvfb xwd convert xdotool pulseaudio pactl parec python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup.sh)"; exit 1; }
done

# The sound comparison itself first, on made-up recordings.
python3 "$here/match_sound_test.py" || { echo "FAIL: match_sound.py judges made-up recordings wrongly"; exit 1; }

# shellcheck source=scripts/private-session.sh
source "$root/scripts/private-session.sh"
session_scratch
started=$SECONDS

# A scratch Wine prefix, made once: the first start is slow, the next quick.
# No Mono, Gecko or desktop menus are wanted; Wine's messages stay quiet.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
end_wine() { wineserver -k 2>/dev/null || true; session_end; }
trap end_wine EXIT
wineboot -i >"$work/wineboot.log" 2>&1 || { echo "FAIL: wineboot did not make the prefix:"; tail "$work/wineboot.log"; exit 1; }
echo "ok: Wine prefix ready in $((SECONDS - started)) s"

# --- render.exe against the native renderer, to the bit.
for module in "$root/data/song.xm" "$root/fuzz/corpus/fuzz_load/basic.xm"; do
    name=$(basename "$module" .xm)
    "$native/vornquix-render" "$module" "$work/$name.native.wav" 2>/dev/null
    wine "$windows/render.exe" "$module" "$work/$name.windows.wav" >"$work/render.out" 2>&1 ||
        { echo "FAIL: render.exe $name.xm:"; cat "$work/render.out"; exit 1; }
    cmp "$work/$name.native.wav" "$work/$name.windows.wav" ||
        { echo "FAIL: render.exe wrote other samples than vornquix-render for $name.xm"; exit 1; }
    echo "ok: render.exe wrote the bytes of vornquix-render for $name.xm ($(stat -c %s "$work/$name.windows.wav") bytes)"
done
status=0
wine "$windows/render.exe" "$work/missing.xm" "$work/missing.wav" >"$work/render.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && [ -s "$work/render.out" ] ||
    { echo "FAIL: render.exe on a missing file: exit $status, said: $(cat "$work/render.out")"; exit 1; }
echo "ok: render.exe refused a missing file (exit 1): $(head -n1 "$work/render.out")"

start_sound_server "$work" || { echo "FAIL: PulseAudio did not start"; exit 1; }

# --- How finely wave-out reports its position (printed, not judged).
wine "$windows/position_steps.exe" 3 2>&1 | tr -d '\r' || { echo "FAIL: position_steps found no wave-out device"; exit 1; }

# Wine starts slowly on a busy machine (a minute is allowed for the window);
# without a window manager it waits two seconds for a closed window to be
# withdrawn, longer on a busy machine (ten are allowed after Escape).
start_show() { start_windowed 60 wine "$windows/vornquix.exe" "$@"; }

source "$root/tests/scripts/screenshots.sh"

# --- The show at 640x480, its picture and its sound.
# Wine's desktop process, started by the programs above without an X server,
# would keep its own idea of the screen (1024x768): it ends first.
wineserver -k 2>/dev/null || true
wineserver -w
start_x_server "$work" 640x480x24 main || { echo "FAIL: Xvfb did not start"; exit 1; }
parec -d measure.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/sound.raw" &
recorder=$!
pids+=("$recorder")
start_show
sleep 6
kill -0 "$app" 2>/dev/null || { echo "FAIL: the show ended by itself"; cat "$work/app.err"; exit 1; }
shoot
[ -z "${SHOT:-}" ] || cp "$work/shot.png" "$SHOT"
read -r band_mean band_max <<<"$(red 404x102+118+189)"
read -r edge_mean edge_max <<<"$(red 640x150+0+0)"
echo "screen: text band red mean $band_mean max $band_max; top strip mean $edge_mean max $edge_max"
awk -v m="$band_mean" -v x="$band_max" 'BEGIN { exit !(m > 0.02 && x > 0.5) }' ||
    { echo "FAIL: the text band of order 0 is not on the screen"; exit 1; }
awk -v x="$edge_max" 'BEGIN { exit !(x < 0.01) }' || { echo "FAIL: light outside the text band in order 0"; exit 1; }
sink_inputs=$(pactl list sink-inputs short | wc -l)
[ "$sink_inputs" -ge 1 ] || { echo "FAIL: the show plays nothing to the sound server"; exit 1; }
end_with_escape 10
kill "$recorder"
wait "$recorder" 2>/dev/null || true
[ ! -s "$work/app.err" ] || { echo "FAIL: the show said something:"; cat "$work/app.err"; exit 1; }
"$native/vornquix-render" --embedded "$work/embedded.wav" --seconds 90 2>/dev/null
python3 "$here/match_sound.py" "$work/sound.raw" "$work/embedded.wav" ||
    { echo "FAIL: the sound at the sink is not the native render's"; exit 1; }

# --- A screen without a 640x480 mode: the desktop's size, the picture letterboxed.
# Wine's desktop process belongs to the first X server: it ends first.
wineserver -k 2>/dev/null || true
wineserver -w
start_x_server "$work" 1280x720x24 wide || { echo "FAIL: Xvfb 1280x720 did not start"; exit 1; }
start_show
sleep 4
grep -q "no 640x480 mode.*1280x720.*960x720" "$work/app.err" ||
    { echo "FAIL: no line about the picture scaled to 960x720:"; cat "$work/app.err"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
[ "${WIDTH}x${HEIGHT}" = 1280x720 ] || { echo "FAIL: the window is ${WIDTH}x${HEIGHT}, not the whole screen"; exit 1; }
shoot
read -r band_mean band_max <<<"$(red 606x153+337+283)"
left_bar=$(brightest 160x720+0+0)
right_bar=$(brightest 160x720+1120+0)
echo "wide screen: text band red mean $band_mean max $band_max; brightest in the bars $left_bar $right_bar"
awk -v m="$band_mean" -v x="$band_max" 'BEGIN { exit !(m > 0.02 && x > 0.5) }' ||
    { echo "FAIL: the scaled text band is not in the middle of the screen"; exit 1; }
awk -v l="$left_bar" -v r="$right_bar" 'BEGIN { exit !(l == 0 && r == 0) }' || { echo "FAIL: the side bars are not black"; exit 1; }
end_with_escape 10

# --- --window on the same screen: an ordinary window of the picture's shape.
start_show --window
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
echo "window: ${WIDTH}x${HEIGHT}"
[ $((WIDTH * 3)) -eq $((HEIGHT * 4)) ] || { echo "FAIL: the window is ${WIDTH}x${HEIGHT}, not 4:3"; exit 1; }
[ ! -s "$work/app.err" ] || { echo "FAIL: a window says something:"; cat "$work/app.err"; exit 1; }
end_with_escape 10
echo "ok: the Windows build passed under Wine in $((SECONDS - started)) s"
