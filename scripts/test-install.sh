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
# The same against the static library, which must need nothing else of ours.
# shellcheck disable=SC2046
cc "${flags[@]}" examples/render.c -o "$work/render-static" $(pkg-config --cflags vornquix) \
    "$libdir/libvornquix.a" $(pkg-config --libs-only-l --static vornquix | sed 's/-lvornquix//')
echo "examples built: render, play, inspect, render-static"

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

# The samples of a WAV file: the bytes of its data chunk.
wav_data() {
    local file=$1 position=12 size id
    local total
    total=$(stat -c %s "$file")
    while [ "$position" -lt "$total" ]; do
        id=$(dd if="$file" bs=1 skip="$position" count=4 status=none)
        size=$(od -An -tu4 -j $((position + 4)) -N4 "$file" | tr -d ' ')
        if [ "$id" = data ]; then
            tail -c +$((position + 9)) "$file" | head -c "$size"
            return
        fi
        position=$((position + 8 + size + size % 2))
    done
    fail "$file has no data chunk"
}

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
echo "test-install: ok"
