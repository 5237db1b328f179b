#!/usr/bin/env bash
# Measures, end to end and on one clock, how far the picture of a beat lies
# from its sound: the presentation runs on a private X server with its sound
# going to a private PulseAudio server's null sink; a frame logger preloaded
# around the buffer swap stamps every frame with the wall clock, and ffmpeg
# records the sink's monitor with the same clock's stamps. vornquix-sync-probe
# then pairs each beat of the sphere scene (orders 2 and 3: on a beat row the
# whole frame goes black) with the moment that row's sound reached the sink.
#
#   bash scripts/measure-sync.sh [BUILD_DIR]     (default: build)
#
# RUNS (default 3) runs of 33 s, 14 beats each. VORNQUIX names another
# program to measure (e.g. an older build); the probe and the logger always
# come from BUILD_DIR; KEEP=1 keeps the recordings. Ends with "sync offset median X ms p95 Y ms".
# A Windows build (VORNQUIX=build-windows/vornquix.exe) runs under Wine in a
# scratch prefix, its frames logged where Wine's X11 driver swaps them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
exe=${VORNQUIX:-$build/vornquix}
probe="$build/tools/sync-probe/vornquix-sync-probe"
logger="$build/tools/sync-probe/libvornquix-frame-logger.so"
windows=0
if [[ "$exe" == *.exe ]]; then
    windows=1
    logger="$build/tools/sync-probe/libvornquix-glx-frame-logger.so"
    command -v wine >/dev/null || { echo "measure-sync: wine is missing (bash scripts/setup.sh)" >&2; exit 1; }
fi
runs=${RUNS:-3}
for file in "$exe" "$probe" "$logger"; do
    [ -e "$file" ] || { echo "measure-sync: $file is missing (build first)" >&2; exit 1; }
done
for tool in Xvfb pulseaudio pactl ffmpeg ffprobe xdotool; do
    command -v "$tool" >/dev/null || { echo "measure-sync: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
exe=$(realpath "$exe")
logger=$(realpath "$logger")

# shellcheck source=scripts/private-session.sh
source scripts/private-session.sh
session_scratch
start_sound_server "$work" || exit 1
start_x_server "$work" 640x480x24 || exit 1
program=("$exe")
if [ "$windows" = 1 ]; then
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    wineboot -i >"$work/wineboot.log" 2>&1 || { echo "measure-sync: wineboot failed:" >&2; cat "$work/wineboot.log" >&2; exit 1; }
    trap 'wineserver -k 2>/dev/null || true; session_end' EXIT
    program=(wine "$exe")
fi

dirs=()
for run in $(seq "$runs"); do
    dir="$work/run$run"
    mkdir "$dir"
    dirs+=("$dir")
    ffmpeg -nostdin -loglevel error -f pulse -sample_rate 44100 -channels 2 -i measure.monitor \
        -copyts -c:a pcm_s16le -f nut "$dir/sound.nut" 2>"$dir/ffmpeg.log" &
    recorder=$!
    pids+=("$recorder")
    # The recorder's clock settles within a second or two of recording:
    # the program starts once two seconds are on disk.
    for _ in $(seq 200); do
        [ "$(stat -c %s "$dir/sound.nut" 2>/dev/null || echo 0)" -ge 352800 ] && break
        sleep 0.1
    done
    [ "$(stat -c %s "$dir/sound.nut" 2>/dev/null || echo 0)" -ge 352800 ] ||
        { echo "measure-sync: the recorder records nothing:" >&2; cat "$dir/ffmpeg.log" >&2; exit 1; }
    VORNQUIX_FRAME_LOG="$dir/frames.log" LD_PRELOAD="$logger" "${program[@]}" >"$dir/app.out" 2>"$dir/app.err" &
    app=$!
    pids+=("$app")
    # The song starts with the window (Wine takes seconds to get there).
    for _ in $(seq 600); do
        xdotool search --name '^vornquix$' >/dev/null 2>&1 && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    sleep 33  # orders 2 and 3 end 30.9 s into the song
    kill -0 "$app" 2>/dev/null || { echo "measure-sync: the program ended early:" >&2; cat "$dir/app.err" >&2; exit 1; }
    kill "$app"
    wait "$app" 2>/dev/null || true
    sleep 0.5
    kill -INT "$recorder"
    wait "$recorder" 2>/dev/null || true
    if grep -q "no audio device" "$dir/app.err"; then
        echo "measure-sync: the program played silently:" >&2; cat "$dir/app.err" >&2; exit 1
    fi
    ffmpeg -nostdin -loglevel error -i "$dir/sound.nut" -f s16le -c:a pcm_s16le "$dir/sound.raw"
    ffprobe -v error -select_streams a -show_entries packet=pts,duration -of csv=p=0 "$dir/sound.nut" \
        >"$dir/sound.times"
    echo "run $run of $runs recorded" >&2
done

"$probe" "${dirs[@]}"
