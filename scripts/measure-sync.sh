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
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
exe=${VORNQUIX:-$build/vornquix}
probe="$build/tools/sync-probe/vornquix-sync-probe"
logger="$build/tools/sync-probe/libvornquix-frame-logger.so"
runs=${RUNS:-3}
for file in "$exe" "$probe" "$logger"; do
    [ -e "$file" ] || { echo "measure-sync: $file is missing (build first)" >&2; exit 1; }
done
for tool in Xvfb pulseaudio pactl ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || { echo "measure-sync: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
exe=$(realpath "$exe")
logger=$(realpath "$logger")

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "${KEEP:-0}" = 1 ]; then echo "measure-sync: recordings kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- A private sound server whose only sink plays into nothing, in the
# program's own format (no conversion between the program and the monitor).
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
export PULSE_SERVER="unix:$work/run/native"
HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/run/native" \
    -L "module-null-sink sink_name=measure rate=44100 format=s16le channels=2" 2>"$work/pulseaudio.log" &
pids+=($!)
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "measure-sync: PulseAudio did not start" >&2; cat "$work/pulseaudio.log" >&2; exit 1; }
pactl set-default-sink measure

# --- A private X server with the program's own mode.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "measure-sync: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

dirs=()
for run in $(seq "$runs"); do
    dir="$work/run$run"
    mkdir "$dir"
    dirs+=("$dir")
    ffmpeg -nostdin -loglevel error -f pulse -sample_rate 44100 -channels 2 -i measure.monitor \
        -copyts -c:a pcm_s16le -f nut "$dir/sound.nut" 2>"$dir/ffmpeg.log" &
    recorder=$!
    pids+=("$recorder")
    # The recorder's clock settles within a second.
    sleep 1.5
    VORNQUIX_FRAME_LOG="$dir/frames.log" LD_PRELOAD="$logger" "$exe" >"$dir/app.out" 2>"$dir/app.err" &
    app=$!
    pids+=("$app")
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
