#!/usr/bin/env bash
# Installs a build into a scratch prefix and uses it as a program outside
# would: lists the installed tree, asks pkg-config, checks what the shared
# library exports, builds the examples with pkg-config and a small project
# with find_package(vornquix), and checks that examples/render writes the
# same samples as the installed vornquix-render.
#
#   bash scripts/test-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
source_dir=$(pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
work=$scratch/work
mkdir -p "$work"

fail() {
    echo "test-install: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed tree:"
(cd "$prefix" && find . \( -type f -o -type l \) | sort | sed 's|^\./|  |')

pc=$(find "$prefix" -name vornquix.pc)
[ -n "$pc" ] || fail "no vornquix.pc installed"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$(dirname "$pc")
header_version=$(sed -nE 's/^#define VQ_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)$/\2/p' include/vornquix/vornquix.h | paste -sd.)
version=$(pkg-config --modversion vornquix)
echo "pkg-config --modversion vornquix: $version"
[ "$version" = "$header_version" ] || fail "pkg-config says $version, the header $header_version"
echo "pkg-config --cflags --libs vornquix: $(pkg-config --cflags --libs vornquix)"

soname=$(readelf -d "$libdir/libvornquix.so" | sed -nE 's/.*Library soname: \[(.*)\]/\1/p')
[ "$soname" = "libvornquix.so.0" ] || fail "soname '$soname', not libvornquix.so.0"
# Both libraries define no strong global but the vq_* functions.
bash scripts/check-symbols.sh "$libdir/libvornquix.a" "$(readlink -f "$libdir/libvornquix.so")" ||
    fail "the installed libraries define other global symbols"

for page in man/*.[0-9]; do
    [ -e "$page" ] || continue
    section=${page##*.}
    [ -f "$prefix/share/man/man$section/$(basename "$page")" ] || fail "$page not installed"
done

# The examples, as a user builds them; play only builds (no sound device here).
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046  # pkg-config prints several words
cc "${flags[@]}" examples/render.c -o "$work/render" $(pkg-config --cflags --libs vornquix)
# shellcheck disable=SC2046
cc "${flags[@]}" examples/play.c -o "$work/play" $(pkg-config --cflags --libs vornquix sdl2)
# shellcheck disable=SC2046
cc "${flags[@]}" examples/inspect.c -o "$work/inspect" $(pkg-config --cflags --libs vornquix)
# shellcheck disable=SC2046
cc "${flags[@]}" examples/meters.c -o "$work/meters" $(pkg-config --cflags --libs vornquix) -lm
# The same against the static library, which must need nothing else of ours.
# shellcheck disable=SC2046
cc "${flags[@]}" examples/render.c -o "$work/render-static" $(pkg-config --cflags vornquix) \
    "$libdir/libvornquix.a" $(pkg-config --libs-only-l --static vornquix | sed 's/-lvornquix//')
echo "examples built: render, play, inspect, meters, render-static"

# A CMake project that finds the installed package.
mkdir -p "$work/consumer"
cp examples/render.c "$work/consumer/"
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(vornquix 0.1 REQUIRED)
add_executable(render render.c)
target_link_libraries(render PRIVATE vornquix::vornquix)
add_executable(render-static render.c)
target_link_libraries(render-static PRIVATE vornquix::vornquix_static)
EOF
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
echo "find_package(vornquix) project built: render, render-static"

source "$source_dir/scripts/wav-data.sh"

song=$source_dir/data/song.xm
"$prefix/bin/vornquix-render" "$song" "$work/tool.wav" 2>/dev/null
wav_data "$work/tool.wav" >"$work/tool.pcm"
export LD_LIBRARY_PATH=$libdir
for program in "$work/render" "$work/render-static" "$work/consumer/build/render" "$work/consumer/build/render-static"; do
    "$program" "$song" "$work/example.wav"
    wav_data "$work/example.wav" >"$work/example.pcm"
    cmp "$work/tool.pcm" "$work/example.pcm" || fail "${program#"$work"/} differs from vornquix-render"
done
echo "render (pkg-config, static, find_package): the samples of vornquix-render data/song.xm ($(stat -c %s "$work/tool.pcm") bytes)"
# The sound options through the installed library: the same samples as the
# tool's with the same options, and not those of the default sound.
"$prefix/bin/vornquix-render" --interpolation sinc --stereo-separation 50 "$song" "$work/tool-sinc.wav" 2>/dev/null
"$work/render" --interpolation sinc --separation 50 "$song" "$work/example-sinc.wav"
wav_data "$work/tool-sinc.wav" >"$work/tool-sinc.pcm"
wav_data "$work/example-sinc.wav" >"$work/example-sinc.pcm"
cmp "$work/tool-sinc.pcm" "$work/example-sinc.pcm" || fail "render --interpolation sinc --separation 50 differs from vornquix-render"
cmp -s "$work/tool.pcm" "$work/example-sinc.pcm" && fail "render --interpolation sinc --separation 50 sounds as the default"
status=0
"$work/render" --interpolation nearest "$song" "$work/refused.wav" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "render took --interpolation nearest (exit $status)"
echo "render --interpolation sinc --separation 50: the samples of vornquix-render with the same options"
# Seeking through the installed library: a song whose order 0 starts a note
# at sample 0x2000 (9xx) and whose order 1 starts a plain note. After a seek
# to order 1, once the voices of before have faded (128 frames), the frames
# are those of straight play from order 1's start.
cat >"$work/seek.c" <<'END'
#include <stdio.h>
#include <string.h>
#include <vornquix/vornquix.h>

static unsigned char xm[1024 + 32000];
static size_t size;
static void u8(unsigned v) { xm[size++] = (unsigned char)v; }
static void u16(unsigned v) { u8(v & 255u); u8(v >> 8); }
static void u32(unsigned long v) { u16((unsigned)(v & 0xFFFFu)); u16((unsigned)(v >> 16)); }
static void text(const char* s, size_t n) {
    size_t i = 0;
    for (; s[i] != '\0' && i < n; i++) u8((unsigned char)s[i]);
    for (; i < n; i++) u8(0);
}

int main(void) {
    static short straight[2 * 100000], sought[2 * 20000];
    size_t i, start;
    int p, prev = 0;
    long got, from;
    vq_module* module;
    vq_player *a, *b;
    vq_position at;
    text("Extended Module: ", 17); text("seek demo", 20); u8(0x1A); text("test-install", 20);
    u16(0x0104); u32(276); u16(2); u16(0); u16(1); u16(2); u16(1); u16(1); u16(6); u16(125);
    for (i = 0; i < 256; i++) u8(i == 1 ? 1 : 0);
    for (p = 0; p < 2; p++) { /* eight rows of one track, plain cells */
        u32(9); u8(0); u16(8); u16(8 * 5);
        for (i = 0; i < 8; i++) {
            u8(i == 0 ? 49 : 0); u8(i == 0 ? 1 : 0); u8(0);
            u8(i == 0 && p == 0 ? 9 : 0); u8(i == 0 && p == 0 ? 0x20 : 0);
        }
    }
    start = size;
    u32(263); text("", 22); u8(0); u16(1); u32(40);
    while (size < start + 263) u8(0);
    u32(16000 * 2); u32(0); u32(0); u8(64); u8(0); u8(0x10); u8(128); u8(0); u8(0); text("", 22);
    for (i = 0; i < 16000; i++) { /* 16-bit values, stored as deltas */
        const int v = (int)(i / 8 % 500) * 40 - 10000;
        u16((unsigned)(v - prev) & 0xFFFFu);
        prev = v;
    }
    module = vq_module_load_memory(xm, size, NULL);
    if (!module) return 1;
    a = vq_player_create(module, 44100);
    b = vq_player_create(module, 44100);
    got = vq_player_render_s16(a, straight, 100000);
    vq_player_render_s16(b, sought, 1000);
    if (vq_player_seek_order(b, 1) != VQ_OK || vq_player_position(b, &at) != VQ_OK) return 1;
    from = (long)(at.seconds * 44100 + 0.5);
    if (vq_player_render_s16(b, sought, 20000) != 20000 || from + 20000 > got) return 1;
    if (memcmp(straight + 2 * (from + 128), sought + 2 * 128, (20000 - 128) * 4) != 0) {
        printf("seek to order 1 differs from straight play\n");
        return 1;
    }
    printf("seek to order 1 = straight play from frame %ld (%d frames compared after the fade)\n", from, 20000 - 128);
    vq_player_destroy(a);
    vq_player_destroy(b);
    vq_module_free(module);
    return 0;
}
END
# shellcheck disable=SC2046
cc "${flags[@]}" "$work/seek.c" -o "$work/seek" $(pkg-config --cflags --libs vornquix)
LD_LIBRARY_PATH="$libdir" "$work/seek" || fail "the seek through the installed library is not straight play"


# inspect: the probe, loading through callbacks, a pattern fitted to a width;
# a file that is no module refused with the code's text.
"$work/inspect" "$song" 1 60 >"$work/inspect.out" || fail "inspect refused data/song.xm"
head -n 1 "$work/inspect.out" | grep -q ': XM 1.04, 16 channels (1.04: ' || fail "inspect: $(head -n 1 "$work/inspect.out")"
rows=$(grep -cE '^[0-9A-F]{2} ' "$work/inspect.out")
[ "$rows" -eq 64 ] || fail "inspect printed $rows rows of order 1, not 64"
wide=$(grep -E '^[0-9A-F]{2} ' "$work/inspect.out" | awk 'length($0) > 60' | head -n 1)
[ -z "$wide" ] || fail "inspect printed a row wider than 60: $wide"
grep -qE '^[0-9A-F]{2} ([A-G=-][-#=0-9]{2} [-0-9A-F]{2} [-+0-9A-Z]{2} [-0-9A-Z]{3}\|){3}[A-G=-]' "$work/inspect.out" ||
    fail "inspect printed no row of four cells"
if "$work/inspect" README.md 2>"$work/inspect.err"; then fail "inspect took README.md for a module"; fi
grep -q "not an XM module" "$work/inspect.err" || fail "inspect: $(cat "$work/inspect.err")"
echo "inspect: $(head -n 1 "$work/inspect.out" | cut -d: -f2-), order 1 in 60 columns; README.md refused"

# meters: one line a second of song with each track's peak, as many lines
# as the song has seconds (the last one partial), all of the song rendered;
# some track sounds in every second, and every track at some time but the
# ones the song leaves silent.
"$work/meters" --once "$song" >"$work/meters.out" || fail "meters refused data/song.xm"
tracks=$(LD_LIBRARY_PATH="$libdir" "$work/inspect" "$song" 0 13 | head -n 1 | sed -nE 's/.*, ([0-9]+) channels.*/\1/p')
frames=$(( $(stat -c %s "$work/tool.pcm") / 4 ))
lines=$(grep -cE "^[0-9]+:[0-5][0-9] order [0-9]+ row [0-9]+( [01]\.[0-9]{2}){$tracks}\$" "$work/meters.out")
[ "$lines" -eq $(( (frames + 44099) / 44100 )) ] || fail "meters printed $lines lines of levels for $frames frames"
[ "$(tail -n 1 "$work/meters.out" | cut -d' ' -f2)" = "$frames" ] || fail "meters: $(tail -n 1 "$work/meters.out")"
quiet=$(head -n -1 "$work/meters.out" | awk '{loud = 0; for (i = 6; i <= NF; i++) if ($i > 0) loud = 1; if (!loud) n++} END {print n + 0}')
[ "$quiet" -eq 0 ] || fail "meters: $quiet seconds with every track at level 0"
sounding=$(head -n -1 "$work/meters.out" | awk '{for (i = 6; i <= NF; i++) if ($i > 0) seen[i] = 1} END {print length(seen)}')
[ "$sounding" -ge $(( tracks / 2 )) ] || fail "meters: only $sounding of $tracks tracks ever sound"
if "$work/meters" --once README.md 2>"$work/meters.err"; then fail "meters took README.md for a module"; fi
grep -q "not an XM module" "$work/meters.err" || fail "meters: $(cat "$work/meters.err")"
echo "meters: $lines lines of $tracks tracks' levels over $frames frames, $sounding tracks sound; README.md refused"
# The Python module as installed: found by Debian's python3 under the
# prefix's Python folder, on the installed library beside it.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
init=$(find "$prefix" -path '*-packages/vornquix/__init__.py')
[ -n "$init" ] || fail "no Python module installed"
python_dir=$(dirname "$(dirname "$init")")
env -u LD_LIBRARY_PATH PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import sys, vornquix
sys.stdout.buffer.write(vornquix.Player(vornquix.Module(sys.argv[1])).render(10 ** 8))
print(vornquix._library.lib._name, file=sys.stderr)' "$song" >"$work/python.pcm" 2>"$work/python.log" ||
    fail "the installed Python module: $(cat "$work/python.log")"
cmp "$work/tool.pcm" "$work/python.pcm" || fail "the installed Python module's samples differ from vornquix-render"
echo "python3 -c 'import vornquix' from ${python_dir#"$prefix"/}: the samples of vornquix-render, on $(cat "$work/python.log")"
# The GStreamer plugin as installed, where it was built.
plugin=$(find "$prefix" -name libgstvornquix.so)
if [ -n "$plugin" ] && command -v gst-inspect-1.0 >/dev/null; then
    env -u LD_LIBRARY_PATH GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$work/registry.bin" \
        gst-inspect-1.0 vornquixdec >"$work/inspect" 2>&1 || fail "the installed plugin: $(cat "$work/inspect")"
    echo "gst-inspect-1.0 vornquixdec: ${plugin#"$prefix"/}"
fi
echo "test-install: ok"
