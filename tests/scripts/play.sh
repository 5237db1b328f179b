#!/usr/bin/env bash
# vornquix-play as a person uses it, in tmux terminals: pause holds the row,
# the arrows seek by time and Page Down moves to the next order, a list of
# two files plays the first to its end and goes on to the second, q and
# Ctrl-C leave the terminal as it was, a narrow or resized terminal gets cut
# lines, never wrapped ones; the tracker view at 80 and 200 columns with
# mute and solo of a track past the digit keys, a scrolled instrument list,
# the loader's warnings, folders and playlists, shuffle and repeat; and clear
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
# A step that stops the script (set -e) says where, instead of ending it mute.
trap 'echo "FAIL: play.sh stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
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

"$play" --repeat sometimes "$song" 2>"$work/repeat.log" && fail "played with --repeat sometimes"
grep -q "^vornquix-play: --repeat wants off, all or one, not 'sometimes'" "$work/repeat.log" || fail "--repeat: $(cat "$work/repeat.log")"
mkdir "$work/nothing"
printf '#EXTM3U\nnone.xm\n' >"$work/nothing.m3u"
if "$play" "$work/nothing" "$work/nothing.m3u" 2>"$work/nothing.log"; then fail "played an empty folder and playlist"; fi
for said in "no XM modules in folder '$work/nothing'" "playlist '$work/nothing.m3u' line 2: '$work/none.xm': no such file or folder" \
    "playlist '$work/nothing.m3u' names nothing to play" "nothing to play"; do
    grep -qF "vornquix-play: $said" "$work/nothing.log" || fail "empty list: '$said' not said: $(cat "$work/nothing.log")"
done

# The first order of the song alone (song length 1): about 7.7 s.
short="$work/short.xm"
cp "$song" "$short"
printf '\001\000\000\000' | dd of="$short" bs=1 seek=64 conv=notrunc status=none
cp "$short" "$work/second.xm"

# A tiny module: CHANNELS tracks, INSTRUMENTS instruments named "inst N",
# one pattern of 16 rows at speed 3 (0.38 s) whose row r strikes a looped
# square of instrument r % INSTRUMENTS + 1 on track r % CHANNELS; MISSING
# orders more that name a pattern the file lacks (a warning of the loader).
write_module() {
    python3 - "$@" <<'PYTHON'
import struct, sys
path, channels, instruments, missing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
orders = [0] + [5] * missing
head = b"Extended Module: " + b"tiny".ljust(20, b"\0") + b"\x1a" + b"play.sh".ljust(20, b"\0") + struct.pack("<H", 0x0104)
head += struct.pack("<IHHHHHHHH", 276, len(orders), 0, channels, 1, instruments, 1, 3, 125)
head += bytes(orders).ljust(256, b"\0")
cells = b""
for row in range(16):
    for track in range(channels):
        cells += bytes([49, row % instruments + 1, 0, 0, 0] if track == row % channels else [0] * 5)
data = head + struct.pack("<IBHH", 9, 0, 16, len(cells)) + cells
square = bytes([40] + [0] * 15 + [256 - 80] + [0] * 15)  # deltas of +40 and -40
for i in range(instruments):
    inst = struct.pack("<I", 263) + ("inst %d" % (i + 1)).encode().ljust(22, b"\0") + bytes([0]) + struct.pack("<HI", 1, 40)
    data += inst.ljust(263, b"\0")
    data += struct.pack("<IIIBBBBBB", 32, 0, 32, 64, 0, 1, 128, 0, 0) + b"square".ljust(22, b"\0")
    data += square
open(path, "wb").write(data)
PYTHON
}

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
tmux_ send-keys -t keys NPage
wait_for keys "order 1/17 .*row 0/" 3 || fail "keys: Page Down did not move to order 1: $(screen keys)"
tmux_ send-keys -t keys Space
wait_for keys "order 1/17 .*row [1-9]" 5 || fail "keys: order 1 does not play on after the pause"
screen keys | grep -q "\[paused\]" && fail "keys: still paused"
tmux_ send-keys -t keys ]
wait_for keys "order 2/17" 3 || fail "keys: ] while playing did not move to order 2"
tmux_ send-keys -t keys PPage
wait_for keys "order 1/17" 3 || fail "keys: Page Up did not move back to order 1"
tmux_ send-keys -t keys Home
wait_for keys "order 0/17" 3 || fail "keys: Home did not go back to order 0"
tmux_ send-keys -t keys l h
wait_for keys "repeat one" 3 || fail "keys: l did not switch the loop on"
wait_for keys "Home *start of the song" 3 || fail "keys: h shows no keys"
tmux_ send-keys -t keys h
tmux_ send-keys -t keys 1 2 -
wait_for keys "muted: 1 2" 3 || fail "keys: tracks 1 and 2 not shown muted"
wait_for keys "volume 90%" 3 || fail "keys: volume not shown lower"
tmux_ send-keys -t keys i
wait_for keys "instruments and samples [0-9]" 3 || fail "keys: i shows no instruments"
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

# --- Seeking by time: Up 60 s on, Right 5 s on, Down 60 s and Left 5 s back;
# the clock shown is the one heard.
clock() { screen "$1" | grep -o '^[0-9]*:[0-9.]* /' | head -n 1 | awk -F'[:. ]' '{ print $1 * 60 + $2 }'; }
start seek 100 "$song"
wait_for seek "order 0/17 .*row [1-9]" || fail "seek: not playing: $(screen seek)"
tmux_ send-keys -t seek Up
wait_for seek "^1:0[0-9]" 3 || fail "seek: Up did not move to about 1:00: $(screen seek)"
before=$(clock seek)
tmux_ send-keys -t seek Right
sleep 0.5
after=$(clock seek)
[ $((after - before)) -ge 4 ] && [ $((after - before)) -le 7 ] || fail "seek: Right moved from $before s to $after s"
screen seek | grep -q "order [89]/17" || fail "seek: the order does not follow the time: $(screen seek)"
tmux_ send-keys -t seek Down Left
sleep 0.5
back=$(clock seek)
[ "$back" -le 5 ] || fail "seek: Down and Left did not go back 65 s (at $back s)"
tmux_ send-keys -t seek Left Left
wait_for seek "^0:0[0-2]" 3 || fail "seek: Left before the start did not stop at 0:00: $(screen seek)"
tmux_ send-keys -t seek q
ended seek

# --- The tracker view at 80 and 200 columns; mute and solo of track 12 of
# 32 (past the digit keys): its meter, measured by the player, falls silent.
write_module "$work/wide.xm" 32 2 0
heads() { screen "$1" | grep -E '^ {5}.*[>]' | head -n 1; }
for width in 80 200; do
    start "tracker$width" "$width" --repeat one "$work/wide.xm"
    wait_for "tracker$width" "pattern 0" || fail "tracker $width: not playing: $(screen "tracker$width")"
    tmux_ send-keys -t "tracker$width" t
    wait_for "tracker$width" "^> *[0-9]* " 3 || fail "tracker $width: no row marked as playing: $(screen "tracker$width")"
    expected=$(((width - 5 + 1) / 14))
    got=$(($(heads "tracker$width" | tr -cd '|' | wc -c) + 1))
    [ "$got" = "$expected" ] || fail "tracker $width: $got tracks shown, not $expected: $(heads "tracker$width")"
    screen "tracker$width" | grep -q "C-4 0[12] -- ---" || fail "tracker $width: no cells: $(screen "tracker$width")"
    sleep 1  # every track has been struck: each sounds
    tmux_ send-keys -t "tracker$width" . . . . . . . . . . .
    wait_for "tracker$width" ">12  #" 3 || fail "tracker $width: the cursor is not on a sounding track 12: $(heads "tracker$width")"
    tmux_ send-keys -t "tracker$width" m
    wait_for "tracker$width" "muted: 12 *$" 3 || fail "tracker $width: m did not mute track 12: $(screen "tracker$width")"
    wait_for "tracker$width" ">12M \.\.\.\.\.\.\.\." 3 || fail "tracker $width: track 12 still sounds when muted: $(heads "tracker$width")"
    tmux_ send-keys -t "tracker$width" m s
    wait_for "tracker$width" "muted: 1-11 13-32" 3 || fail "tracker $width: s did not solo track 12: $(screen "tracker$width")"
    wait_for "tracker$width" ">12  #" 3 || fail "tracker $width: the solo track is silent: $(heads "tracker$width")"
    heads "tracker$width" | grep -q " 13M \.\.\.\.\.\.\.\." || [ "$width" = 80 ] ||
        fail "tracker $width: track 13 sounds beside the solo: $(heads "tracker$width")"
    tmux_ send-keys -t "tracker$width" s
    wait_for "tracker$width" "muted: none" 3 || fail "tracker $width: s again did not unmute all"
    tmux_ send-keys -t "tracker$width" q
    ended "tracker$width"
done

# --- 44 instruments in 30 rows: the list follows what plays and j reaches
# the last one.
write_module "$work/many.xm" 4 44 0
start many 100 --repeat one "$work/many.xm"
wait_for many "pattern 0" || fail "many: not playing"
tmux_ send-keys -t many i
wait_for many "instruments and samples 1-" 3 || fail "many: i shows no list: $(screen many)"
wait_for many "^> *[0-9]* 'inst" 3 || fail "many: the instrument struck last is not marked: $(screen many)"
for _ in $(seq 90); do tmux_ send-keys -t many j; done
wait_for many "44 'inst 44'" 3 || fail "many: j does not reach instrument 44: $(screen many)"
screen many | grep -q " 1 'inst 1'" && fail "many: instrument 1 still shown at the list's end"
for _ in $(seq 90); do tmux_ send-keys -t many k; done
wait_for many " 1 'inst 1'" 3 || fail "many: k does not go back to instrument 1: $(screen many)"
tmux_ send-keys -t many q
ended many

# --- The loader's warnings: those of the first file show (w in full) and
# go with it; a long path keeps the file name at 40 columns.
deep="$work/a folder with a rather long name/and another one inside it"
mkdir -p "$deep"
write_module "$deep/warned-song.xm" 4 2 3
write_module "$work/clean.xm" 4 2 0
start warned 40 "$deep/warned-song.xm" "$work/clean.xm"
wait_for warned "warned-song.xm'" || fail "warned: the file name is not kept at 40 columns: $(screen warned)"
screen warned | grep -q "\.\.\." || fail "warned: the path is not cut in its middle: $(screen warned)"
wait_for warned "warning.* from the loader: w" 3 || fail "warned: the first file's warnings are not shown: $(screen warned)"
tmux_ send-keys -t warned w
wait_for warned "loader's warnings about" 3 || fail "warned: w does not show the warnings: $(screen warned)"
screen warned | grep -qi "pattern" || fail "warned: the warning's text is missing: $(screen warned)"
tmux_ send-keys -t warned n
wait_for warned "2/2 *'.*clean.xm'" 3 || fail "warned: n did not go on: $(screen warned)"
screen warned | grep -q "warning" && fail "warned: the first file's warnings stay on the next: $(screen warned)"
tmux_ send-keys -t warned q
ended warned

# --- Folders and playlists; shuffle and repeat.
mkdir -p "$work/folder/sub"
cp "$work/clean.xm" "$work/folder/b.xm"
cp "$work/clean.xm" "$work/folder/sub/a.xm"
printf '#EXTM3U\nfolder/b.xm\nmissing.xm\nclean.xm\n' >"$work/list.m3u"
# Wide enough for the message that names the list and the entry in full,
# however deep the scratch folder lies.
start lists $((120 + 2 * ${#work})) --repeat all "$work/folder" "$work/list.m3u"
wait_for lists "1/4 *'.*folder/b.xm'" || fail "lists: the folder's first module is not first: $(screen lists)"
screen lists | grep -q "list.m3u' line 3: .*missing.xm': no such file" || fail "lists: the playlist's missing entry is not said: $(screen lists)"
screen lists | grep -q "repeat all" || fail "lists: --repeat all not shown"
tmux_ send-keys -t lists n
wait_for lists "2/4 *'.*folder/sub/a.xm'" 3 || fail "lists: the folder's module in a folder is not second: $(screen lists)"
screen lists | grep -q "missing.xm" && fail "lists: the message about the list stays on the next file"
tmux_ send-keys -t lists n n n
wait_for lists "1/4 *'.*folder/b.xm'" 3 || fail "lists: repeat all did not come back to the first file: $(screen lists)"
tmux_ send-keys -t lists z
wait_for lists "shuffle on" 3 || fail "lists: z did not switch shuffle on"
screen lists | grep -q "1/4 *'.*folder/b.xm'" || fail "lists: shuffle moved away from the file playing: $(screen lists)"
tmux_ send-keys -t lists r
wait_for lists "repeat one" 3 || fail "lists: r did not move from all to one"
tmux_ send-keys -t lists r
wait_for lists "repeat off" 3 || fail "lists: r did not move from one to off"
tmux_ send-keys -t lists q
ended lists
[ "$(cat "$work/lists.exit" 2>/dev/null)" = 1 ] || fail "lists: a missing playlist entry did not make the exit status 1"
# Shuffled, each of the four plays once before the program ends.
start shuffled 120 --shuffle "$work/folder" "$work/clean.xm" "$short"
wait_for shuffled "shuffle on" || fail "shuffled: --shuffle not shown: $(screen shuffled)"
seen=""
for _ in 1 2 3 4; do
    seen+=$(screen shuffled | grep -o "[0-9]/4  '[^']*'" | head -n 1 | sed "s/.*\///")$'\n'
    tmux_ send-keys -t shuffled n
    sleep 0.4
done
[ "$(sort <<<"$seen" | grep . | tr '\n' ' ')" = "a.xm' b.xm' clean.xm' short.xm' " ] ||
    fail "shuffled: not each file once: $(tr '\n' ' ' <<<"$seen")"
ended shuffled
[ "$(cat "$work/shuffled.exit" 2>/dev/null)" = 0 ] || fail "shuffled: did not end after the last file"

if [ "$failures" -ne 0 ]; then
    echo "play.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "play.sh: all checks passed"
