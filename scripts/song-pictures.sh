#!/usr/bin/env bash
# Draws the pictures the README shows: a spectrogram and a waveform of the
# rendered song, and the credits picture as a PNG. Run by hand after the song
# or the picture changed; needs sox, ffmpeg and ImageMagick.
# Usage: bash scripts/song-pictures.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

for tool in sox ffmpeg convert; do
    command -v "$tool" >/dev/null || { echo "song-pictures: $tool is not installed" >&2; exit 1; }
done
render=$(find "$build" -name vornquix-render -type f -perm -u+x | head -n 1)
[ -n "$render" ] || { echo "song-pictures: no vornquix-render under $build; build first" >&2; exit 1; }

wav=$(mktemp --suffix=.wav)
trap 'rm -f "$wav"' EXIT
"$render" data/song.xm "$wav"
sox "$wav" -n stats 2>&1 | grep -E 'Pk lev dB|RMS lev dB'
sox "$wav" -n spectrogram -t "vornquix song" -o docs/song-spectrogram.png
ffmpeg -loglevel error -y -i "$wav" -filter_complex \
    "showwavespic=s=1200x300:split_channels=1:draw=full:filter=peak:colors=0x6fa8dc|0xe69138" \
    -frames:v 1 -f image2pipe -vcodec png - | convert png:- -background "#101018" -flatten -strip docs/song-waveform.png
convert -size 229x113 -depth 8 gray:data/credits.raw -strip docs/credits.png
echo "song-pictures: docs/song-spectrogram.png docs/song-waveform.png docs/credits.png"
