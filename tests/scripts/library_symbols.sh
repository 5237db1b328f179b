#!/usr/bin/env bash
# The built libvornquix.a and libvornquix.so define no strong global symbol
# but the vq_* functions (scripts/check-symbols.sh), and a C program with
# globals of the engine's names (disk_source, silent_sample, ...) links the
# static library and plays.
# Usage: bash tests/scripts/library_symbols.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: library_symbols.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for name in libvornquix.a libvornquix.so.0; do
    [ -e "$build/src/$name" ] || { echo "FAIL: $build/src/$name is not built"; exit 1; }
done
bash "$source_dir/scripts/check-symbols.sh" "$build/src/libvornquix.a" "$(readlink -f "$build/src/libvornquix.so.0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/clash.c" <<'PROGRAM'
#include <stdio.h>
#include <vornquix/vornquix.h>
/* Names the engine uses for its own data: the program's must win. */
int disk_source = 1, span_source = 2, silent_sample = 3, silent_instrument = 4;
int main(void) {
    vq_report* report = NULL;
    vq_module* module = vq_module_load_file(SONG, &report);
    vq_player* player = module ? vq_player_create(module, 44100) : NULL;
    short frames[2 * 256];
    long n = player ? vq_player_render_s16(player, frames, 256) : -1;
    vq_player_destroy(player);
    vq_module_free(module);
    vq_report_free(report);
    printf("%ld %d\n", n, disk_source + span_source + silent_sample + silent_instrument);
    return n == 256 ? 0 : 1;
}
PROGRAM
# The build's own C compiler, with its sanitizers when it has them.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
compiler=$(cache CMAKE_C_COMPILER)
flags=()
sanitize=$(cache VORNQUIX_SANITIZE)
[ -z "$sanitize" ] || flags+=("-fsanitize=$sanitize")
[ "$(cache VORNQUIX_FUZZ)" != ON ] || flags+=(-fsanitize=fuzzer-no-link)
"${compiler:-cc}" -std=c99 "${flags[@]}" -DSONG="\"$source_dir/data/song.xm\"" -I"$source_dir/include" \
    "$work/clash.c" -o "$work/clash" "$build/src/libvornquix.a" -lstdc++ -lm || { echo "FAIL: a program with the engine's names does not link libvornquix.a"; exit 1; }
[ "$("$work/clash")" = "256 10" ] || { echo "FAIL: the program with the engine's names did not play"; exit 1; }
echo "a program with globals named disk_source, span_source, silent_sample, silent_instrument links libvornquix.a and plays"
