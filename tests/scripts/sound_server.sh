#!/usr/bin/env bash
# The sound-server device against a private PulseAudio server with a null
# sink: the device test that needs a server runs against it. (That the sink
# plays the ring to the bit, scripts/measure-sync.sh shows: it matches what
# it records against the song.)
set -euo pipefail

build=${1:?usage: sound_server.sh BUILD_DIR}
tests="$build/tests/vornquix_platform_tests"
[ -x "$tests" ] || { echo "FAIL: no test program at $tests"; exit 1; }
for tool in pulseaudio pactl; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup.sh)"; exit 1; }
done

# The measuring scripts' private server; here a server that does not start
# means the machine cannot run one.
# shellcheck source=scripts/private-session.sh
source "$(dirname "$0")/../../scripts/private-session.sh"
session_scratch
start_sound_server "$work" || { echo "SKIP: PulseAudio does not start here"; exit 77; }
VORNQUIX_TEST_SOUND_SERVER=1 "$tests" --gtest_filter='AudioDevice.SoundServer*' >"$work/test.log" 2>&1 ||
    { echo "FAIL: the device test against the server:"; cat "$work/test.log"; exit 1; }
grep -q "\[  PASSED  \] 1 test" "$work/test.log" || { echo "FAIL: the device test did not run:"; cat "$work/test.log"; exit 1; }
echo "ok: the device test passed against the server"
