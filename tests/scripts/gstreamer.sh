#!/usr/bin/env bash
# The GStreamer plugin through GStreamer's own tools, with the build's
# plugin on GST_PLUGIN_PATH and the registry cache inside the build:
# gst-inspect-1.0 lists the element and the type finder; decodebin picks
# vornquixdec for XM files over the module decoders GStreamer ships, and
# filesrc ! decodebin ! audioconvert ! wavenc writes the samples of
# vornquix-render; gst-discoverer-1.0 says the duration vornquix-render
# --info says, with the tags; the loader's repairs and warnings are
# messages; a refused module is an error with the loader's reason.
# Exit 77 (skipped) where the plugin or GStreamer's tools are missing.
# Usage: bash tests/scripts/gstreamer.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: gstreamer.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build/gstreamer/libgstvornquix.so" ] ||
    { echo "gstreamer.sh: the plugin is not built (no GStreamer development files)"; exit 77; }
for tool in gst-inspect-1.0 gst-launch-1.0 gst-discoverer-1.0; do
    command -v "$tool" >/dev/null || { echo "gstreamer.sh: $tool is not installed (bash scripts/setup.sh installs it)"; exit 77; }
done
render="$build/vornquix-render"
[ -x "$render" ] || { echo "gstreamer.sh: $render is not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export GST_PLUGIN_PATH="$build/gstreamer"
export GST_REGISTRY="$build/tests/home/gstreamer-registry.bin"
mkdir -p "$(dirname "$GST_REGISTRY")"
corpus="$source_dir/fuzz/corpus"

# The element and the type finder, ranked above GStreamer's module decoders.
gst-inspect-1.0 vornquixdec >"$work/inspect" 2>&1 || fail "gst-inspect-1.0 vornquixdec: $(cat "$work/inspect")"
grep -q "Rank *primary + 10" "$work/inspect" || fail "vornquixdec's rank: $(grep Rank "$work/inspect")"
for property in interpolation stereo-separation repeat; do
    grep -q "^  $property *:" "$work/inspect" || fail "vornquixdec has no property $property"
done
gst-inspect-1.0 vornquix >"$work/plugin" 2>&1 || fail "gst-inspect-1.0 vornquix: $(cat "$work/plugin")"
grep -q "audio/x-xm: xm" "$work/plugin" || fail "the plugin lists no audio/x-xm type finder: $(cat "$work/plugin")"
echo "gst-inspect-1.0: vornquixdec (primary + 10) and the audio/x-xm type finder"

source "$source_dir/scripts/wav-data.sh"

# decodebin picks vornquixdec, and the pipeline writes vornquix-render's samples.
for song in "$source_dir/data/song.xm" "$corpus/fuzz_play/basic.xm" "$corpus/fuzz_play/adpcm.xm" \
    "$corpus/fuzz_play/version_1_02_effects.xm"; do
    name=$(basename "$song")
    gst-launch-1.0 -v filesrc location="$song" ! decodebin ! audioconvert ! wavenc ! filesink location="$work/gst.wav" \
        >"$work/launch" 2>&1 || { fail "gst-launch-1.0 on $name: $(tail -n 5 "$work/launch")"; continue; }
    grep -q "GstVornquixDec:vornquixdec0.GstPad:src: caps = audio/x-raw, format=(string)S16LE.*rate=(int)44100" \
        "$work/launch" || fail "decodebin did not decode $name with vornquixdec at 44.1 kHz: $(grep 'caps =' "$work/launch" | head -n 3)"
    "$render" "$song" "$work/render.wav" 2>/dev/null
    wav_data "$work/gst.wav" >"$work/gst.pcm"
    wav_data "$work/render.wav" >"$work/render.pcm"
    [ -s "$work/render.pcm" ] || fail "vornquix-render wrote no samples of $name"
    cmp -s "$work/gst.pcm" "$work/render.pcm" ||
        fail "$name: the pipeline's $(stat -c %s "$work/gst.pcm") bytes are not vornquix-render's $(stat -c %s "$work/render.pcm")"
    echo "filesrc ! decodebin ! audioconvert ! wavenc, $name: vornquixdec, the $(stat -c %s "$work/render.pcm") bytes of vornquix-render"
done

# Without the plugin, one of the module decoders GStreamer ships takes the
# file; with it, vornquixdec does (above).
others=$(env GST_PLUGIN_PATH= GST_REGISTRY="$build/tests/home/gstreamer-registry-without.bin" \
    gst-launch-1.0 -v filesrc location="$source_dir/data/song.xm" ! decodebin ! fakesink 2>&1 |
    sed -nE 's|.*/Gst[A-Za-z]+:([a-z]+dec)[0-9]*\.GstPad:src: caps = audio/x-raw.*|\1|p' | head -n 1)
if [ -n "$others" ]; then
    echo "without the plugin decodebin takes $others; with it vornquixdec"
else
    echo "note: no other module decoder is installed (gstreamer1.0-plugins-bad has openmptdec and modplug)"
fi

# gst-discoverer-1.0: the duration of vornquix-render --info, to the nanosecond, and the tags.
frames=$("$render" --info "$source_dir/data/song.xm" | sed -nE 's/^duration: .*\(([0-9]+) frames at 44100 Hz\)$/\1/p')
[ -n "$frames" ] || fail "vornquix-render --info gave no duration in frames"
ns=$((frames * 1000000000 / 44100))
expected=$(printf '%d:%02d:%02d.%09d' $((ns / 3600000000000)) $((ns / 60000000000 % 60)) $((ns / 1000000000 % 60)) \
    $((ns % 1000000000)))
gst-discoverer-1.0 -v "$source_dir/data/song.xm" >"$work/discover" 2>&1 || fail "gst-discoverer-1.0: $(cat "$work/discover")"
grep -q "Duration: $expected$" "$work/discover" ||
    fail "gst-discoverer-1.0 says $(grep Duration "$work/discover"), vornquix-render --info $frames frames ($expected)"
for tag in "title: vornquix" "application name: vornquix-compose" "module channels: 16"; do
    grep -q "^ *$tag$" "$work/discover" || fail "gst-discoverer-1.0 lacks the tag '$tag': $(cat "$work/discover")"
done
grep -q "Seekable: yes" "$work/discover" || fail "gst-discoverer-1.0 finds the song not seekable"
echo "gst-discoverer-1.0: Duration $expected ($frames frames at 44,100 Hz, as vornquix-render --info), title, tracker, channels"

# The loader's repairs (info messages) and warnings (warnings) on the bus.
for case in "hostile_instrument_count_65535|repaired: " "hostile_order_table_names_pattern_255_of_1|"; do
    IFS='|' read -r name prefix <<<"$case"
    "$render" "$corpus/fuzz_load/$name.xm" "$work/x.wav" 2>"$work/said" >/dev/null || fail "vornquix-render refused $name"
    sed -nE "s/^vornquix-render: warning: '[^']*': //p" "$work/said" >"$work/expected"
    [ -s "$work/expected" ] || fail "vornquix-render said nothing of $name"
    gst-launch-1.0 filesrc location="$corpus/fuzz_load/$name.xm" ! decodebin ! fakesink >"$work/launch" 2>&1 ||
        fail "gst-launch-1.0 refused $name: $(cat "$work/launch")"
    while IFS= read -r line; do
        if [ -n "$prefix" ]; then
            grep -qxF "$line" "$work/launch" || fail "$name: no info message '$line': $(cat "$work/launch")"
        else
            grep -qF "WARNING: from element /GstPipeline:pipeline0/GstDecodeBin:decodebin0/GstVornquixDec:vornquixdec0: $line" \
                "$work/launch" || fail "$name: no warning '$line': $(cat "$work/launch")"
        fi
    done <"$work/expected"
    echo "$name: $(wc -l <"$work/expected") loader message(s) on the bus, as vornquix-render says them"
done

# Refused: the error carries the loader's reason (one the type finder lets
# through to the loader, and a file that is no module given to the element).
"$render" "$corpus/fuzz_load/hostile_33_samples.xm" "$work/x.wav" 2>"$work/said" && fail "vornquix-render played 33 samples"
reason=$(sed -nE "s/^vornquix-render: cannot load '[^']*': //p" "$work/said")
[ -n "$reason" ] || fail "vornquix-render gave no reason: $(cat "$work/said")"
refused() {  # what expected-text pipeline...
    local what=$1 text=$2
    shift 2
    # gst-launch-1.0 1.22 may hang after an error in the preroll (wavparse
    # given a text file does the same): its message is what is checked.
    if timeout 10 gst-launch-1.0 "$@" >"$work/launch" 2>&1; then fail "$what played"; fi
    grep -qF "ERROR: from element /GstPipeline:pipeline0/$text" "$work/launch" || fail "$what: $(cat "$work/launch")"
}
refused "33 samples" "GstDecodeBin:decodebin0/GstVornquixDec:vornquixdec0: Cannot play this module: $reason" \
    filesrc location="$corpus/fuzz_load/hostile_33_samples.xm" ! decodebin ! fakesink
refused "README.md" "GstVornquixDec:vornquixdec0: Cannot play this module: not an XM module" \
    filesrc location="$source_dir/README.md" ! vornquixdec ! fakesink
echo "refused: 'Cannot play this module: $reason'; README.md: not an XM module"

if [ "$failures" -ne 0 ]; then
    echo "gstreamer.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "gstreamer.sh: all checks passed"
