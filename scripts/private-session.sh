# Sourced by the measuring scripts and a test: a private PulseAudio server
# whose only sink, "measure", plays into nothing in the program's own
# format, and a private X server. Each adds its process to the caller's
# `pids` array, exports what the programs started after it need, and
# returns non-zero (having said why) when its server does not start.

# session_scratch: a scratch folder in `work` and an empty `pids`; on exit
# every process in `pids` ends and the folder goes (KEEP=1 keeps it).
session_scratch() {
    work=$(mktemp -d)
    pids=()
    trap session_end EXIT
}

session_end() {
    for pid in "${pids[@]}"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "${KEEP:-0}" = 1 ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}

# launch_sound_server WORK_DIR: starts the server (again on the same socket
# when it ran before) without waiting for it.
launch_sound_server() {
    local work=$1
    mkdir -p -m 700 "$work/run"
    export XDG_RUNTIME_DIR="$work/run"
    export PULSE_SERVER="unix:$work/run/native"
    HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$work/run/native" \
        -L "module-null-sink sink_name=measure rate=44100 format=s16le channels=2" 2>>"$work/pulseaudio.log" &
    pids+=($!)
}

# start_sound_server WORK_DIR
start_sound_server() {
    local work=$1
    launch_sound_server "$work"
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start:" >&2; tail -5 "$work/pulseaudio.log" >&2; return 1; }
    pactl set-default-sink measure
}

# start_x_server WORK_DIR SIZE [NAME [XVFB_ARG...]]: NAME tells several
# servers' display files and logs apart (display.NAME, xvfb.NAME.log).
start_x_server() {
    local work=$1 size=$2 name=${3:-}
    shift 2
    [ $# -eq 0 ] || shift
    local display="$work/display${name:+.$name}" log="$work/xvfb${name:+.$name}.log"
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset "$@" 3>"$display" 2>"$log" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$display" ] && break
        sleep 0.1
    done
    [ -s "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$display")"
}

# A program with a window, started and ended as a user would: both use the
# caller's `work` and `pids` and set `app` (its process) and `window`.

# start_windowed SECONDS COMMAND...: starts the program (its output in
# app.out and app.err in `work`) and waits up to SECONDS for its window
# titled vornquix; the test fails when none comes.
start_windowed() {
    local tenths=$(($1 * 10))
    shift
    "$@" >"$work/app.out" 2>"$work/app.err" &
    app=$!
    pids+=("$app")
    window=""
    for _ in $(seq "$tenths"); do
        window=$(xdotool search --name '^vornquix$' 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "FAIL: no window titled vornquix"; cat "$work/app.err"; exit 1; }
}

# end_with_escape SECONDS: Escape in the window must end the program with
# exit code 0 within SECONDS; the test fails otherwise.
end_with_escape() {
    local t0=$SECONDS tenths=$(($1 * 10)) status=0
    xdotool windowfocus --sync "$window" key Escape
    for _ in $(seq "$tenths"); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app" 2>/dev/null; then
        echo "FAIL: still running $1 s after Escape"; exit 1
    fi
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: exit code $status after Escape:"; cat "$work/app.err"; exit 1; }
    echo "ok: ended on Escape with exit code 0 (in $((SECONDS - t0)) s)"
}
