#!/usr/bin/env bash
# vornquix-play as a person uses it, in a tmux terminal: the header, the
# position moving, q and Ctrl-C ending it with the terminal put back; and
# clear refusals of files it cannot read or load.
# Usage: bash tests/scripts/play.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: play.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
play="$build/vornquix-play"
song="$source_dir/data/song.xm"
[ -x "$play" ] || { echo "play.sh: $play is not built" >&2; exit 1; }
command -v tmux >/dev/null || { echo "play.sh: tmux is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
socket="vornquix-play-test-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# No sound on the machine running the tests, and no waiting for a sound server.
export SDL_AUDIODRIVER=dummy

# Files it cannot use: a non-zero exit and the reason.
if "$play" "$work/missing.xm" 2>"$work/missing.log"; then fail "played a missing file"; fi
grep -q "cannot read .*missing.xm: No such file" "$work/missing.log" || fail "missing file: $(cat "$work/missing.log")"
printf 'not a module at all, just some text\n' >"$work/text.xm"
if "$play" "$work/text.xm" 2>"$work/text.log"; then fail "played a text file"; fi
grep -q "cannot load .*text.xm: not an XM module" "$work/text.log" || fail "text file: $(cat "$work/text.log")"
if "$play" 2>/dev/null; then fail "ran without a file"; fi

screen() { tmux -L "$socket" capture-pane -p -t "$1"; }
# Waits up to 10 s for a pattern on the screen of a window.
wait_for() {
    local window=$1 pattern=$2
    for _ in $(seq 100); do
        screen "$window" | grep -q -- "$pattern" && return 0
        sleep 0.1
    done
    return 1
}
position_time() { screen "$1" | grep -o 'time [0-9:.]*' | tail -n 1; }

# Plays in a terminal window; when it ends, the exit code and the terminal's
# line mode are written where the test can read them.
start() {
    local window=$1
    tmux -L "$socket" new-window -d -n "$window" \
        "'$play' '$song'; echo \$? >'$work/$window.exit'; stty -a | grep -ow -- '-\\?icanon' >'$work/$window.mode'; sleep 30"
}

tmux -L "$socket" -f /dev/null new-session -d -s test -x 120 -y 30 "sleep 60"
for window in quit interrupt; do
    start "$window"
    wait_for "$window" "order .* row .* time" || fail "$window: no position shown: $(screen "$window")"
done

screen quit | grep -q 'name *"vornquix"' || fail "the module's name is not shown: $(screen quit)"
screen quit | grep -q 'channels *16 *patterns *[0-9]' || fail "channel and pattern counts not shown"
first=$(position_time quit)
sleep 1.5
second=$(position_time quit)
[ -n "$first" ] && [ "$first" != "$second" ] || fail "the position does not move ($first, then $second)"

tmux -L "$socket" send-keys -t quit q
tmux -L "$socket" send-keys -t interrupt C-c
for window in quit interrupt; do
    for _ in $(seq 50); do [ -s "$work/$window.exit" ] && break; sleep 0.1; done
    [ "$(cat "$work/$window.exit" 2>/dev/null)" = 0 ] || fail "$window: did not end with exit code 0: $(screen "$window")"
    screen "$window" | grep -q "stopped at order" || fail "$window: no closing line"
    [ "$(cat "$work/$window.mode" 2>/dev/null)" = icanon ] || fail "$window: terminal left in key-by-key mode"
done

if [ "$failures" -ne 0 ]; then
    echo "play.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "play.sh: all checks passed"
