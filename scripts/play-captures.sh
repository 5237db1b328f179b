#!/usr/bin/env bash
# Text captures of vornquix-play in tmux terminals, for the README: the
# tracker view at 80 and 200 columns (order 8 of the built-in song, paused
# at its first row so that each run shows the same screen) and a seek by
# time (Up, then Right, from there).
# Usage: bash scripts/play-captures.sh BUILD_DIR [OUT_DIR]   (OUT_DIR: docs)
set -euo pipefail
build=$(cd "${1:?usage: play-captures.sh BUILD_DIR [OUT_DIR]}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$source_dir/docs}
play="$build/vornquix-play"
[ -x "$play" ] || { echo "play-captures.sh: $play is not built" >&2; exit 1; }
command -v tmux >/dev/null || { echo "play-captures.sh: tmux is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$out"

socket="vornquix-play-captures-$$"
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
export SDL_AUDIODRIVER=dummy
tmux_ -f /dev/null new-session -d -s captures -x 80 -y 30 "sleep 120"

screen() { tmux_ capture-pane -p -t "$1" | sed -e 's/[[:space:]]*$//'; }
wait_for() {  # window pattern: up to 10 s
    for _ in $(seq 100); do
        screen "$1" | grep -q -- "$2" && return 0
        sleep 0.1
    done
    echo "play-captures.sh: '$2' never showed in $1:" >&2
    screen "$1" >&2
    exit 1
}

# Paused at the first row of order 8 with the tracker view on: Page Down
# eight times from the start.
show_order_8() {
    local window=$1 width=$2 height=$3
    tmux_ new-window -d -n "$window" "cd '$source_dir' && '$play' data/song.xm; sleep 60"
    tmux_ resize-window -t "$window" -x "$width" -y "$height"
    wait_for "$window" "order 0/17"
    tmux_ send-keys -t "$window" Space t
    wait_for "$window" "\[paused\]"
    for _ in $(seq 8); do tmux_ send-keys -t "$window" NPage; done
    wait_for "$window" "order 8/17 .*row 0/"
    sleep 0.5
}

show_order_8 wide80 80 30
screen wide80 >"$out/play-tracker-80.txt"
show_order_8 wide200 200 40
screen wide200 >"$out/play-tracker-200.txt"

# The seek: Up (60 s on) and Right (5 s on) from 1:01.8, still paused.
{
    echo "At order 8, paused:"
    screen wide80 | head -n 5
    tmux_ send-keys -t wide80 Up
    wait_for wide80 "^2:0"
    echo
    echo "After Up (60 seconds on):"
    screen wide80 | head -n 5
    tmux_ send-keys -t wide80 Left Left
    wait_for wide80 "^1:5"
    echo
    echo "After Left twice (10 seconds back):"
    screen wide80 | head -n 5
} >"$out/play-seek.txt"
tmux_ send-keys -t wide80 q
tmux_ send-keys -t wide200 q
echo "play-captures.sh: wrote $out/play-tracker-80.txt, $out/play-tracker-200.txt and $out/play-seek.txt"
