#!/usr/bin/env bash
# The sound server killed in the middle of the song and started again on the
# same socket, as a desktop's sound does when it restarts: the presentation
# and vornquix-play (in a tmux terminal) say in a line that the device was
# lost, play on silently, and within a second of the server's return their
# sound is at the sink's monitor again, to the bit the render's, from the
# place in the song they say it goes on at (their clock, which the pictures
# follow, went on meanwhile). A server that never returns: the presentation
# ends on Escape with exit code 0 and says why it went silent. The default
# sink changed while it plays: its sound goes on at the new one.
#
#   bash tests/scripts/device_lost.sh BUILD_DIR      (RUNS=n restarts each, default 1)
set -euo pipefail

build=$(cd "${1:?usage: device_lost.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/vornquix"
play="$build/vornquix-play"
render="$build/vornquix-render"
for file in "$exe" "$play" "$render"; do
    [ -x "$file" ] || { echo "FAIL: $file is not built"; exit 1; }
done
for tool in pulseaudio pactl pacat ffmpeg ffprobe Xvfb xdotool tmux python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup.sh)"; exit 1; }
done
runs=${RUNS:-1}

# shellcheck source=scripts/private-session.sh
source "$here/../../scripts/private-session.sh"
session_scratch
socket="vornquix-device-lost-$$"
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; session_end' EXIT
start_x_server "$work" 640x480x24 || { echo "SKIP: Xvfb does not start here"; exit 77; }
"$render" --embedded "$work/song.wav" --seconds 120 2>/dev/null
unset SDL_AUDIODRIVER

server=""
server_up() {
    start_sound_server "$work" || { echo "SKIP: PulseAudio does not start here"; exit 77; }
    server=${pids[-1]}
}
server_down() {
    kill -KILL "$server"
    wait "$server" 2>/dev/null || true
}
# record NAME: the sink's monitor into NAME.nut from as soon as the server
# answers (tried every 20 ms), each packet stamped with the wall clock; when
# it answered in NAME.answered.
recorder=""
recording=""
record() {
    recording=$1
    for _ in $(seq 500); do
        date +%s.%N >"$work/$1.answered"
        ffmpeg -nostdin -loglevel error -f pulse -sample_rate 44100 -channels 2 -i measure.monitor \
            -copyts -c:a pcm_s16le -f nut "$work/$1.nut" 2>"$work/$1.ffmpeg.log" &
        recorder=$!
        sleep 0.02
        kill -0 "$recorder" 2>/dev/null && break
    done
    kill -0 "$recorder" 2>/dev/null || { echo "FAIL: ffmpeg does not record:"; cat "$work/$1.ffmpeg.log"; exit 1; }
    pids+=("$recorder")
}
# stop_recording: ends the recording (also one whose server went away) and
# makes NAME.raw and NAME.times (each packet's wall-clock time and bytes).
stop_recording() {
    kill -INT "$recorder" 2>/dev/null || true
    wait "$recorder" 2>/dev/null || true
    ffmpeg -nostdin -loglevel error -y -i "$work/$recording.nut" -f s16le -c:a pcm_s16le "$work/$recording.raw"
    ffprobe -v error -select_streams a -show_entries packet=pts_time,size -of csv=p=0 "$work/$recording.nut" \
        >"$work/$recording.times"
}
# outage NAME: kills the server, starts it again 1.5 s later and records
# 4 s from when it answers. A silent stream plays from then on, so that the
# recording's first packet tells when the sink began to play.
outage() {
    server_down
    sleep 1.5
    launch_sound_server "$work"
    server=${pids[-1]}
    record "$1"
    pacat --raw --format=s16le --rate=44100 --channels=2 --device=measure </dev/zero 2>/dev/null &
    pids+=($!)
    sleep 4
    stop_recording
}
# judge NAME ERR: the recording against the render from where the program
# said (in ERR) the song goes on.
judge() {
    local name=$1 err=$2 place
    place=$(grep -o "the sound plays on at [0-9]*:[0-9.]* in the song" "$err" | tail -n1 |
        sed 's/.* at \([0-9]*\):\([0-9.]*\) .*/\1 \2/' | awk '{ printf "%.3f", $1 * 60 + $2 }')
    [ -n "$place" ] || { echo "FAIL: $name: nothing said of the device coming back:"; cat "$err"; exit 1; }
    python3 "$here/sound_found_again.py" "$work/song.wav" "$work/$name.raw" "$work/$name.times" \
        "$(cat "$work/$name.answered")" "$place" >"$work/$name.found" ||
        { echo "FAIL: $name: $(cat "$work/$name.found")"; exit 1; }
    # All of it, with the silence a starved server puts in counted apart.
    python3 "$here/../windows/match_sound.py" "$work/$name.raw" "$work/song.wav" >"$work/$name.match" ||
        { echo "FAIL: $name: the sound after the server came back is not the render's: $(cat "$work/$name.match")"; exit 1; }
    echo "$name: $(cat "$work/$name.found"); $(sed 's/^match_sound: //' "$work/$name.match")"
}

start_show() { start_windowed 10 "$exe"; }

# said PATTERN COUNT FILE: the file has exactly COUNT lines matching.
said() {
    local count
    count=$(grep -c -- "$1" "$3" || true)
    [ "$count" -eq "$2" ] || { echo "FAIL: $count lines of '$1', not $2, in:"; cat "$3"; exit 1; }
}

# --- The presentation.
for run in $(seq "$runs"); do
    server_up
    start_show
    sleep 3
    outage "show$run"
    kill -0 "$app" 2>/dev/null || { echo "FAIL: the show ended by itself:"; cat "$work/app.err"; exit 1; }
    end_with_escape 2
    judge "show$run" "$work/app.err"
    said "^vornquix: the sound device was lost (the sound server: .*): playing on silently, trying it again every half second$" 1 "$work/app.err"
    said "^vornquix: the sound device is back after .* s: the sound plays on at [0-9]*:[0-9.]* in the song$" 1 "$work/app.err"
    [ "$(wc -l <"$work/app.err")" -eq 2 ] || { echo "FAIL: more said than lost and found:"; cat "$work/app.err"; exit 1; }
    server_down
done
echo "ok: the show said it lost the device and found it again:"
sed 's/^/    /' "$work/app.err"

# --- The server never returns: silent to the end, and said why.
server_up
start_show
sleep 2
server_down
sleep 2
kill -0 "$app" 2>/dev/null || { echo "FAIL: the show ended by itself without its server:"; cat "$work/app.err"; exit 1; }
end_with_escape 2
said "^vornquix: the sound device was lost" 1 "$work/app.err"
said "^vornquix: the sound device did not come back (the sound server: .*): the last [0-9.]* s played silently$" 1 "$work/app.err"
echo "ok: without its server the show ended on Escape with exit code 0, saying:"
sed 's/^/    /' "$work/app.err"

# --- The default sink changed while the show plays: the server moves the
# show's stream to it (the stream names no sink), the sound goes on there
# and the show has nothing to say about it.
server_up
start_show
sleep 2
pactl load-module module-null-sink sink_name=other rate=44100 format=s16le channels=2 >/dev/null
pactl set-default-sink other
sleep 1
other=$(pactl list short sinks | awk '$2 == "other" {print $1}')
moved=$(pactl list short sink-inputs | awk '{print $2}')
[ -n "$other" ] && [ "$moved" = "$other" ] ||
    { echo "FAIL: the show's stream is on sink '$moved', not on the new default '$other'"; exit 1; }
timeout 1 parec -d other.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/other.raw" || true
[ "$(tr -d '\0' <"$work/other.raw" | wc -c)" -gt 0 ] ||
    { echo "FAIL: no sound at the new default sink's monitor"; exit 1; }
kill -0 "$app" 2>/dev/null || { echo "FAIL: the show ended when the default sink changed:"; cat "$work/app.err"; exit 1; }
end_with_escape 2
[ ! -s "$work/app.err" ] || { echo "FAIL: the show said something when the default sink changed:"; cat "$work/app.err"; exit 1; }
echo "ok: the show's sound followed the default sink to another sink ($(stat -c %s "$work/other.raw") bytes heard there in a second)"
server_down

# --- vornquix-play in a terminal.
tmux_ -f /dev/null new-session -d -s test -x 100 -y 30 "sleep 600"
for run in $(seq "$runs"); do
    server_up
    tmux_ new-window -d -n "play$run" "'$play' --embedded 2>'$work/play$run.err'; echo \$? >'$work/play$run.exit'; sleep 60"
    sleep 3
    server_down
    sleep 0.5
    tmux_ capture-pane -p -t "play$run" >"$work/play$run.lost.screen"
    grep -q "the sound device was lost" "$work/play$run.lost.screen" ||
        { echo "FAIL: vornquix-play's screen does not say the device was lost:"; cat "$work/play$run.lost.screen"; exit 1; }
    # Once more, recorded and judged. What the screen says goes to stderr
    # when the program ends: the place the song goes on is read from there.
    server_up
    sleep 2
    tmux_ capture-pane -p -t "play$run" >"$work/play$run.found.screen"
    grep -q "the sound device is back after .* the sound plays on at" "$work/play$run.found.screen" ||
        { echo "FAIL: vornquix-play's screen does not say the device is back:"; cat "$work/play$run.found.screen"; exit 1; }
    outage "play$run"
    tmux_ send-keys -t "play$run" q
    for _ in $(seq 30); do
        [ -s "$work/play$run.exit" ] && break
        sleep 0.1
    done
    [ "$(cat "$work/play$run.exit" 2>/dev/null)" = 0 ] ||
        { echo "FAIL: vornquix-play did not end with exit code 0 on q:"; cat "$work/play$run.err"; exit 1; }
    judge "play$run" "$work/play$run.err"
    server_down
done
echo "ok: vornquix-play's screen said the device was lost and found again"
