#!/usr/bin/env bash
# vornquix-render's formats, checked by other programs' decoders: FLAC
# decodes to exactly the samples of the WAV render, WAV on standard output
# holds the same samples (into a file and through a real pipe, read by sox
# and aplay as it comes), Ogg Vorbis and Opus are what their names say and
# last as long; a name it cannot tell the format of is refused.
# Usage: bash tests/scripts/render_formats.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: render_formats.sh BUILD_DIR}" && pwd)
render="$build/vornquix-render"
[ -x "$render" ] || { echo "render_formats.sh: $render is not built" >&2; exit 1; }
for tool in sox ffprobe aplay; do
    command -v "$tool" >/dev/null || { echo "render_formats.sh: $tool is not installed (bash scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

seconds=20
for ext in wav flac ogg opus; do
    "$render" --embedded "$work/song.$ext" --seconds "$seconds" 2>"$work/$ext.log" || fail "$ext render failed: $(cat "$work/$ext.log")"
done
# Samples as raw signed 16-bit little-endian stereo, whatever the container.
raw() { sox "$1" -t raw -e signed-integer -b 16 -L -c 2 "$2"; }
raw "$work/song.wav" "$work/wav.raw"
raw "$work/song.flac" "$work/flac.raw"
[ "$(stat -c %s "$work/wav.raw")" = $((seconds * 44100 * 4)) ] || fail "the WAV holds $(stat -c %s "$work/wav.raw") bytes of samples"
cmp -s "$work/wav.raw" "$work/flac.raw" || fail "the FLAC render does not decode to the WAV render's samples"
[ "$(sox --i -r "$work/song.flac")" = 44100 ] && [ "$(sox --i -b "$work/song.flac")" = 16 ] ||
    fail "the FLAC is not 44,100 Hz 16-bit"
grep -q . "$work/wav.raw" || fail "the render is silent"

# WAV on standard output sent to a file: the same samples, the real sizes.
"$render" --embedded - --seconds "$seconds" >"$work/stdout.wav" 2>"$work/stdout.log" || fail "render to - failed"
[ ! -e ./- ] || fail "a file named '-' was written"
raw "$work/stdout.wav" "$work/stdout.raw"
cmp -s "$work/wav.raw" "$work/stdout.raw" || fail "WAV on standard output differs from the WAV file's samples"
cmp -s "$work/song.wav" "$work/stdout.wav" || fail "WAV on standard output sent to a file is not the WAV file"
# RIFF size and data size, as little-endian numbers.
sizes() { od -An -tu4 -j4 -N4 "$1" | tr -d ' '; od -An -tu4 -j40 -N4 "$1" | tr -d ' '; }

# Through a pipe: a stream's header (sizes unknown, as sox writes them),
# then the same samples; sox and aplay read it to the end without a word.
# (set +e: each pipeline's statuses are read from PIPESTATUS.)
set +e
"$render" --embedded - --seconds "$seconds" 2>"$work/pipe.log" | cat >"$work/pipe.wav"
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || fail "render into a pipe failed: $(cat "$work/pipe.log")"
[ "$(sizes "$work/pipe.wav" | tr '\n' ' ')" = "2147479588 2147479552 " ] ||
    fail "the piped header's sizes are $(sizes "$work/pipe.wav" | tr '\n' ' '), not those of a stream"
tail -c +45 "$work/pipe.wav" | cmp -s "$work/wav.raw" - || fail "the piped samples differ from the WAV file's"
set +e
"$render" --embedded - --seconds "$seconds" 2>"$work/pipe.log" | sox -t wav - -n stat 2>"$work/stat.txt"
statuses="${PIPESTATUS[*]}"
set -e
[ "$statuses" = "0 0" ] || fail "render | sox ended with $statuses: $(cat "$work/pipe.log" "$work/stat.txt")"
grep -q "^Samples read: *$((seconds * 44100 * 2))$" "$work/stat.txt" || fail "sox read: $(cat "$work/stat.txt")"
grep -qi "warn" "$work/stat.txt" && fail "sox warned: $(cat "$work/stat.txt")"
# aplay's null device needs no sound card.
set +e
"$render" --embedded - --seconds 2 2>"$work/pipe.log" | aplay -q -D null 2>"$work/aplay.log"
statuses="${PIPESTATUS[*]}"
set -e
[ "$statuses" = "0 0" ] || fail "render | aplay ended with $statuses: $(cat "$work/pipe.log" "$work/aplay.log")"
# A reader that stops early: a failure in words, not a silent death.
set +e
"$render" --embedded - --seconds "$seconds" 2>"$work/broken.log" | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
set -e
[ "$status" = 1 ] || fail "render into a pipe closed early ended with $status, not 1"
grep -q "^vornquix-render: writing standard output failed: the program reading it stopped (broken pipe)$" \
    "$work/broken.log" || fail "broken pipe: $(cat "$work/broken.log")"

probe() { ffprobe -v error -select_streams a:0 -show_entries "stream=$2" -of default=noprint_wrappers=1:nokey=1 "$1"; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 0.1) }'; }
for c in "ogg vorbis 44100" "opus opus 48000"; do
    read -r ext codec rate <<<"$c"
    [ "$(probe "$work/song.$ext" codec_name)" = "$codec" ] || fail "$ext holds $(probe "$work/song.$ext" codec_name), not $codec"
    [ "$(probe "$work/song.$ext" sample_rate)" = "$rate" ] || fail "$ext is not $rate Hz"
    [ "$(probe "$work/song.$ext" channels)" = 2 ] || fail "$ext is not stereo"
    got=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$work/song.$ext")
    near "$got" "$seconds" || fail "$ext lasts $got s, not $seconds"
done

if "$render" --embedded "$work/song.mp3" 2>"$work/mp3.log"; then fail "wrote an .mp3"; fi
grep -q "cannot tell the format of '.*song.mp3'" "$work/mp3.log" || fail "mp3: $(cat "$work/mp3.log")"
if "$render" --embedded "$work/x.opus" --rate 44100 2>"$work/rate.log"; then fail "wrote Opus at 44100 Hz"; fi
grep -q "does not go with .opus" "$work/rate.log" || fail "opus rate: $(cat "$work/rate.log")"

if [ "$failures" -ne 0 ]; then
    echo "render_formats.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "render_formats.sh: all checks passed"
