#!/usr/bin/env bash
# gst-play-1.0 playing data/song.xm through the build's GStreamer plugin, in
# tmux on a private PulseAudio server whose null sink's monitor is recorded:
# writes what the terminal shows after 2, 5 and 8 seconds into
# docs/gst-play.txt with the stream's format as the server saw it, and
# checks that what the sink heard is vornquix-render's samples, to the bit.
# Usage: bash scripts/gst-play-capture.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: gst-play-capture.sh BUILD_DIR}" && pwd)
for tool in gst-play-1.0 gst-inspect-1.0 tmux pulseaudio pactl parec; do
    command -v "$tool" >/dev/null || { echo "gst-play-capture.sh: $tool is not installed" >&2; exit 1; }
done
# shellcheck source=scripts/private-session.sh
source scripts/private-session.sh
session_scratch
start_sound_server "$work"
export GST_PLUGIN_PATH="$build/gstreamer" GST_REGISTRY="$work/registry.bin" TMUX_TMPDIR="$work"
gst-inspect-1.0 vornquixdec >/dev/null  # the registry is made before the clock starts
parec --device=measure.monitor --format=s16le --rate=44100 --channels=2 --file-format=wav "$work/heard.wav" &
recorder=$!
pids+=("$recorder")
tmux -L capture new-session -d -x 100 -y 12 "gst-play-1.0 --no-interactive data/song.xm; sleep 60"
out=docs/gst-play.txt
{
    echo "gst-play-1.0 data/song.xm with GST_PLUGIN_PATH=$(basename "$build")/gstreamer, in a 100x12 tmux pane"
    for seconds in 2 5 8; do
        sleep 3
        echo
        echo "--- after $seconds s ---"
        tmux -L capture capture-pane -p | sed -e 's|/[^ ]*/data/song.xm|data/song.xm|' | grep -v '^$'
        [ "$seconds" = 2 ] && pactl list sink-inputs | grep -E "application.name|media.name|Sample Specification"
    done
} >"$out"
tmux -L capture kill-server
kill "$recorder"
wait "$recorder" 2>/dev/null || true
"$build/vornquix-render" data/song.xm "$work/render.wav" 2>/dev/null
# What the sink heard (its monitor may start late: from its first sound on)
# is one stretch of the renderer's frames.
python3 - "$work/heard.wav" "$work/render.wav" >>"$out" <<'EOF'
import sys, wave

def frames(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
    start = next(i for i in range(0, len(data), 4) if data[i:i + 4] != b"\0\0\0\0")
    return data[start:]

heard, rendered = frames(sys.argv[1]), frames(sys.argv[2])
heard = heard[:len(heard) // 4 * 4 - 4 * 4410]  # the recording's last 0.1 s may be cut short
at = rendered.find(heard[:4 * 4410])
while at >= 0 and at % 4:
    at = rendered.find(heard[:4 * 4410], at + 1)
same = at >= 0 and rendered[at:at + len(heard)] == heard
print("\nthe sink's monitor: %d frames (%.1f s), %s" % (len(heard) // 4, len(heard) / 4 / 44100,
      "the same bits as vornquix-render's frames %d on" % (at // 4) if same else "NOT vornquix-render's frames"))
sys.exit(0 if same else 1)
EOF
echo "gst-play-capture.sh: wrote $out"
