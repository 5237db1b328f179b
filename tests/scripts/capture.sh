#!/usr/bin/env bash
# vornquix-capture end to end: short captures in both formats, checked with
# ffprobe (length, frame rate, size, streams), the same frames on a second
# run, something to see and hear, another module's sound to the same
# pictures, and clear refusals.
# Usage: bash tests/scripts/capture.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: capture.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
capture="$build/vornquix-capture"
[ -x "$capture" ] || { echo "capture.sh: $capture is not built" >&2; exit 1; }
for tool in ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || { echo "capture.sh: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# One stream field, e.g. probe FILE v:0 codec_name
probe() {
    ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=noprint_wrappers=1:nokey=1 "$1"
}
duration() { ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$1"; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }

# file seconds fps size video-codec audio-codec
check_capture() {
    local file=$1 seconds=$2 fps=$3 size=$4 vcodec=$5 acodec=$6
    local got
    got=$(duration "$file")
    near "$got" "$seconds" 0.05 || fail "$file lasts $got s, not $seconds"
    got=$(probe "$file" v:0 codec_name)
    [ "$got" = "$vcodec" ] || fail "$file video is '$got', not $vcodec"
    got=$(probe "$file" v:0 r_frame_rate)
    [ "$got" = "$fps/1" ] || fail "$file frame rate is '$got', not $fps/1"
    got="$(probe "$file" v:0 width)x$(probe "$file" v:0 height)"
    [ "$got" = "$size" ] || fail "$file is $got, not $size"
    got=$(probe "$file" a:0 codec_name)
    [ "$got" = "$acodec" ] || fail "$file sound is '$got', not $acodec"
    got=$(probe "$file" a:0 channels)
    [ "$got" = 2 ] || fail "$file sound has '$got' channels, not 2"
    got=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
        -of default=noprint_wrappers=1:nokey=1 "$file")
    local frames
    frames=$(awk -v s="$seconds" -v f="$fps" 'BEGIN { printf "%d", s * f + 0.5 }')
    [ "$got" = "$frames" ] || fail "$file has $got frames, not $frames"
}

"$capture" "$work/a.mp4" --seconds 3 --fps 10 --size 160x120 2>"$work/a.log" || { cat "$work/a.log"; fail "mp4 capture failed"; }
check_capture "$work/a.mp4" 3 10 160x120 h264 aac
[ "$(probe "$work/a.mp4" a:0 sample_rate)" = 44100 ] || fail "mp4 sound is not 44,100 Hz"
grep -q "left\|took" "$work/a.log" || fail "no progress on stderr: $(cat "$work/a.log")"

"$capture" "$work/b.webm" --seconds 2 --fps 8 --size 96x64 2>"$work/b.log" || { cat "$work/b.log"; fail "webm capture failed"; }
check_capture "$work/b.webm" 2 8 96x64 vp9 opus

# The same frames on every run.
"$capture" "$work/c.mp4" --seconds 3 --fps 10 --size 160x120 2>/dev/null || fail "second mp4 capture failed"
video_md5() { ffmpeg -v error -i "$1" -map 0:v -f md5 -; }
[ "$(video_md5 "$work/a.mp4")" = "$(video_md5 "$work/c.mp4")" ] || fail "two captures of the same frames differ"

# By default the whole song once: as long as the renderer's whole song.
render="$build/vornquix-render"
if [ -x "$render" ]; then
    "$render" --embedded "$work/song.wav" 2>/dev/null || fail "vornquix-render failed"
    song_seconds=$(awk -v b="$(stat -c %s "$work/song.wav")" 'BEGIN { printf "%.4f", (b - 44) / 176400 }')
    "$capture" "$work/whole.mp4" --fps 1 --size 16x16 2>"$work/whole.log" || { cat "$work/whole.log"; fail "whole-song capture failed"; }
    got=$(probe "$work/whole.mp4" a:0 duration)
    near "$got" "$song_seconds" 0.05 || fail "the whole song's sound lasts $got s in the capture, $song_seconds s rendered"
    grep -q "(the whole song)" "$work/whole.log" || fail "the whole song is not named: $(cat "$work/whole.log")"
else
    fail "$render is not built"
fi

# Another module: its sound, whole, to the presentation's pictures.
module="$source_dir/fuzz/corpus/fuzz_play/basic.xm"
if [ -x "$render" ]; then
    "$render" "$module" "$work/module.wav" 2>/dev/null || fail "vornquix-render of $module failed"
    module_seconds=$(awk -v b="$(stat -c %s "$work/module.wav")" 'BEGIN { printf "%.4f", (b - 44) / 176400 }')
    "$capture" "$module" "$work/module.mp4" --fps 5 --size 32x24 2>"$work/module.log" ||
        { cat "$work/module.log"; fail "capture of a module failed"; }
    got=$(probe "$work/module.mp4" a:0 duration)
    near "$got" "$module_seconds" 0.05 || fail "the module's sound lasts $got s in the capture, $module_seconds s rendered"
    grep -q "(the whole song)" "$work/module.log" || fail "the module's whole song is not named: $(cat "$work/module.log")"
fi
# A file that is no module: refused before any work, nothing written.
printf 'no module here' >"$work/junk.xm"
if "$capture" "$work/junk.xm" "$work/junk.mp4" 2>"$work/junk.log"; then fail "captured a file that is no module"; fi
grep -q "^vornquix-capture: cannot load '$work/junk.xm': " "$work/junk.log" || fail "no clear refusal: $(cat "$work/junk.log")"
grep -q "frame\|of sound" "$work/junk.log" && fail "work started on a refused module: $(cat "$work/junk.log")"
[ ! -e "$work/junk.mp4" ] || fail "a refused module left a video"

# Something to see: the title's text band is up from the first second.
brightest=$(ffmpeg -v error -ss 1 -i "$work/a.mp4" -frames:v 1 -f rawvideo -pix_fmt gray - |
    od -An -v -tu1 | tr -s ' ' '\n' | sort -n | tail -n 1)
[ "${brightest:-0}" -gt 100 ] || fail "the frame at 1 s is dark (brightest $brightest)"
# Something to hear: the song, not silence.
mean=$(ffmpeg -v info -nostats -i "$work/a.mp4" -map 0:a -af volumedetect -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-\?[0-9.]*\) dB.*/\1/p')
awk -v m="${mean:--999}" 'BEGIN { exit !(m > -40) }' || fail "the sound is near silent (mean $mean dB)"

# Refusals: no ffmpeg, a bad option, an unwritable output.
if PATH=/nonexistent "$capture" "$work/d.mp4" --seconds 1 2>"$work/d.log"; then fail "ran without ffmpeg"; fi
grep -q "ffmpeg is not installed" "$work/d.log" || fail "no clear message without ffmpeg: $(cat "$work/d.log")"
if "$capture" "$work/e.avi" 2>"$work/e.log"; then fail "accepted .avi"; fi
grep -q "must end in .mp4" "$work/e.log" || fail "no clear message for .avi: $(cat "$work/e.log")"
if "$capture" "$work/no-such-dir/f.mp4" --seconds 1 --fps 5 --size 32x32 2>"$work/f.log"; then
    fail "wrote into a missing folder"
fi
grep -q "^vornquix-capture: cannot write .*no-such-dir/f.mp4.: the folder .* does not exist$" "$work/f.log" || fail "no clear message for an unwritable output: $(cat "$work/f.log")"
grep -q "frame\|of sound" "$work/f.log" && fail "work started before the output was checked: $(cat "$work/f.log")"
# Ctrl-C: status 130, the video named incomplete.
"$capture" "$work/g.mp4" --fps 30 --size 64x48 2>"$work/g.log" &
pid=$!
for _ in $(seq 100); do grep -q "frame" "$work/g.log" && break; sleep 0.1; done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 130 ] || fail "an interrupted capture ended with status $status, not 130"
grep -q "^vornquix-capture: interrupted; '$work/g.mp4' is incomplete" "$work/g.log" || fail "interrupted: $(cat "$work/g.log")"
# The temporary sound file goes, whether the capture worked or not.
[ -z "$(ls -A "$TMPDIR")" ] || fail "left behind in the temporary folder: $(ls -A "$TMPDIR")"

if [ "$failures" -ne 0 ]; then
    echo "capture.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "capture.sh: all checks passed"
