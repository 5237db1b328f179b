#!/usr/bin/env bash
# vornquix-play as a person uses it, in tmux terminals: pause holds the row,
# Right moves to the next order, a list of two files plays the first to its
# end and goes on to the second, q and Ctrl-C leave the terminal as it was,
# a narrow or resized terminal gets cut lines, never wrapped ones; and clear
# refusals (no sound device, files it cannot use).
#
# The sound goes to SDL's "dummy" driver: a real SDL device that takes the
# frames at a device's pace without a sound card, so the program plays as it
# would on a card (a driver that does not exist is how "no device" is shown).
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
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export SDL_AUDIODRIVER=dummy

# --- Refusals, without a terminal.
if SDL_AUDIODRIVER=no-such-driver "$play" "$song" >/dev/null 2>"$work/nodevice.log"; then
    fail "played without a sound device"
else
    [ $? -eq 1 ] || fail "no sound device: exit status is not 1"
fi
grep -q "^vornquix-play: no sound device: .*no-such-driver" "$work/nodevice.log" ||
    fail "no sound device: $(cat "$work/nodevice.log")"
grep -q "^vornquix:" "$work/nodevice.log" && fail "a message in another program's name: $(cat "$work/nodevice.log")"
printf 'not a module at all, just some text\n' >"$work/text.xm"
if "$play" "$work/text.xm" 2>"$work/text.log"; then fail "played a text file"; fi
grep -q "^vornquix-play: cannot load '.*text.xm': not an XM module" "$work/text.log" || fail "text file: $(cat "$work/text.log")"

# The first order of the song alone (song length 1): about 7.7 s.
short="$work/short.xm"
cp "$song" "$short"
printf '\001\000\000\000' | dd of="$short" bs=1 seek=64 conv=notrunc status=none
cp "$short" "$work/second.xm"

screen() { tmux_ capture-pane -p -t "$1"; }
# Waits up to $3 s (default 10) for a pattern on the screen of a window.
wait_for() {
    local window=$1 pattern=$2 tenths=$((${3:-10} * 10))
    for _ in $(seq "$tenths"); do
        screen "$window" | grep -q -- "$pattern" && return 0
        sleep 0.1
    done
    return 1
}
field() { screen "$1" | grep -o "$2 [0-9]*" | head -n 1 | grep -o '[0-9]*$'; }

# Plays in a terminal window; when it ends, its exit status, the terminal's
# line mode and whether the alternate screen is still up are kept.
start() {
    local window=$1 width=$2
    shift 2
    local args=""
    for a in "$@"; do args+=" '$a'"; done
    tmux_ new-window -d -n "$window" \
        "'$play'$args; echo \$? >'$work/$window.exit'; stty -a | grep -ow -- '-\\?icanon\\|-\\?echo' | tr '\\n' ' ' >'$work/$window.mode'; tmux -L '$socket' display -p -t '$window' '#{alternate_on}' >'$work/$window.screen'; sleep 60"
    tmux_ resize-window -t "$window" -x "$width" -y 30 2>/dev/null || true
}
ended() {  # window: waits up to 10 s for the program to end and checks the terminal
    local window=$1
    for _ in $(seq 100); do [ -s "$work/$window.screen" ] && break; sleep 0.1; done
    [ "$(cat "$work/$window.mode" 2>/dev/null)" = "icanon echo " ] ||
        fail "$window: terminal left without line mode or echo: '$(cat "$work/$window.mode" 2>/dev/null)'"
    [ "$(cat "$work/$window.screen" 2>/dev/null)" = 0 ] || fail "$window: the program's screen is still up"
}

tmux_ -f /dev/null new-session -d -s test -x 100 -y 30 "sleep 120"

# --- Pause holds the row; Right moves to the next order; q restores the terminal.
start keys 100 "$song"
wait_for keys "order 0/17 .*row [0-9]" || fail "keys: no position shown: $(screen keys)"
wait_for keys "row [1-9]" || fail "keys: the row does not move"
screen keys | grep -q "'vornquix'" || fail "keys: the module's name is not shown: $(screen keys)"
screen keys | grep -q "/ 2:11.2 \[#*-*\]" || fail "keys: no total length or progress bar: $(screen keys)"
tmux_ send-keys -t keys Space
wait_for keys "\[paused\]" 3 || fail "keys: pause not shown"
held_row=$(field keys row)
held_time=$(screen keys | grep -o '^[0-9]*:[0-9.]* /' | head -n 1)
sleep 1.5
[ "$(field keys row)" = "$held_row" ] || fail "keys: the row moved while paused ($held_row, then $(field keys row))"
[ "$(screen keys | grep -o '^[0-9]*:[0-9.]* /' | head -n 1)" = "$held_time" ] || fail "keys: the time moved while paused"
tmux_ send-keys -t keys Right
wait_for keys "order 1/17 .*row 0/" 3 || fail "keys: Right did not move to order 1: $(screen keys)"
tmux_ send-keys -t keys Space
wait_for keys "order 1/17 .*row [1-9]" 5 || fail "keys: order 1 does not play on after the pause"
screen keys | grep -q "\[paused\]" && fail "keys: still paused"
tmux_ send-keys -t keys Right
wait_for keys "order 2/17" 3 || fail "keys: Right while playing did not move to order 2"
tmux_ send-keys -t keys Left
wait_for keys "order 1/17" 3 || fail "keys: Left did not move back to order 1"
tmux_ send-keys -t keys Home
wait_for keys "order 0/17" 3 || fail "keys: Home did not go back to order 0"
tmux_ send-keys -t keys l h
wait_for keys "loop on" 3 || fail "keys: l did not switch the loop on"
wait_for keys "Home *start of the song" 3 || fail "keys: h shows no keys"
tmux_ send-keys -t keys 1 2 -
wait_for keys "muted: 1 2" 3 || fail "keys: tracks 1 and 2 not shown muted"
wait_for keys "volume 90%" 3 || fail "keys: volume not shown lower"
tmux_ send-keys -t keys i
wait_for keys "instruments and samples:" 3 || fail "keys: i shows no instruments"
tmux_ send-keys -t keys q
ended keys
[ "$(cat "$work/keys.exit" 2>/dev/null)" = 0 ] || fail "keys: q did not end with status 0"
wait_for keys "stopped at order" 3 || fail "keys: no closing line on the shell's screen: $(screen keys)"

# --- A list of two: the first plays to its end, then the second; then exit 0.
start list 100 "$short" "$work/second.xm"
wait_for list "1/2 *'.*short.xm'" || fail "list: the first file is not shown: $(screen list)"
wait_for list "2/2 *'.*second.xm'" 15 || fail "list: did not go on to the second file: $(screen list)"
tmux_ send-keys -t list p
wait_for list "1/2 *'.*short.xm'" 3 || fail "list: p did not go back to the first file"
tmux_ send-keys -t list n
wait_for list "2/2 *'.*second.xm'" 3 || fail "list: n did not go on to the second file"
# The second ends too, and with it the program.
for _ in $(seq 150); do [ -s "$work/list.exit" ] && break; sleep 0.1; done
[ "$(cat "$work/list.exit" 2>/dev/null)" = 0 ] || fail "list: did not end with status 0 after the last file"
ended list

# --- 40 columns: lines cut, never wrapped; a resize redraws to the new width.
start narrow 40 "$song"
wait_for narrow "order 0/17" || fail "narrow: no position shown: $(screen narrow)"
[ "$(tmux_ capture-pane -p -J -t narrow | wc -l)" = "$(screen narrow | wc -l)" ] || fail "narrow: lines wrap"
tmux_ resize-window -t narrow -x 24 -y 30
sleep 0.5
longest=$(screen narrow | awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }')
[ "$longest" -le 24 ] || fail "narrow: a line of $longest columns after the resize to 24"
wait_for narrow "^order [0-9]*/17  pattern [0-9]*  r" 3 || fail "narrow: the position line is not redrawn after the resize: $(screen narrow)"
[ "$(tmux_ capture-pane -p -J -t narrow | wc -l)" = "$(screen narrow | wc -l)" ] || fail "narrow: lines wrap after the resize"
tmux_ send-keys -t narrow C-c
ended narrow
[ "$(cat "$work/narrow.exit" 2>/dev/null)" = 130 ] || fail "narrow: Ctrl-C did not end with status 130"

if [ "$failures" -ne 0 ]; then
    echo "play.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "play.sh: all checks passed"
