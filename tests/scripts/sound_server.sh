#!/usr/bin/env bash
# The sound-server device against a private PulseAudio server with a null
# sink: the device test that needs a server runs against it. (That the sink
# plays the ring to the bit, scripts/measure-sync.sh shows: it matches what
# it records against the song.)
set -euo pipefail

build=${1:?usage: sound_server.sh BUILD_DIR}
tests="$build/tests/vornquix_output_tests"
[ -x "$tests" ] || { echo "FAIL: no test program at $tests"; exit 1; }
for tool in pulseaudio pactl; do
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

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
export PULSE_SERVER="unix:$work/run/native"
HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/run/native" \
    -L "module-null-sink sink_name=test rate=44100 format=s16le channels=2" 2>"$work/pulseaudio.log" &
pids+=($!)
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
    echo "SKIP: PulseAudio does not start here:"; tail -5 "$work/pulseaudio.log"; exit 77
fi

VORNQUIX_TEST_SOUND_SERVER=1 "$tests" --gtest_filter='AudioDevice.SoundServer*' >"$work/test.log" 2>&1 ||
    { echo "FAIL: the device test against the server:"; cat "$work/test.log"; exit 1; }
grep -q "\[  PASSED  \] 1 test" "$work/test.log" || { echo "FAIL: the device test did not run:"; cat "$work/test.log"; exit 1; }
echo "ok: the device test passed against the server"
