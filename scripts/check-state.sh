#!/usr/bin/env bash
# Checks two promises of the engine's layout in a build:
#   - the player and output libraries hold no writable data of their own but
#     once-initialised function-local tables (and the compiler's guards for
#     them): everything else is an instance the caller owns, or read-only;
#   - the player library needs no symbol that the output library defines.
#
#   bash scripts/check-state.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
player="$build/src/libvornquix_player.a"
output="$build/src/libvornquix_output.a"
for lib in "$player" "$output"; do
    [ -f "$lib" ] || { echo "check-state: $lib is missing; build first" >&2; exit 2; }
done

status=0
for lib in "$player" "$output"; do
    # Objects in writable sections (.data, .bss and their thread-local kin;
    # .data.rel.ro is read-only once relocated). The DW.ref entries are the
    # compiler's references for exception handling, and a sanitizer build adds
    # its own markers: neither is state of ours.
    writable=$(objdump -t -C "$lib" |
        awk '$0 ~ / O \.(data|bss|tdata|tbss)/ && $0 !~ /\.data\.rel\.ro/' |
        grep -vE 'DW\.ref\.|__odr_asan|___?asan|__sancov|__tsan' |
        grep -vE '\)::[A-Za-z_][A-Za-z0-9_]*$' || true)
    echo "$(basename "$lib"): writable data other than function-local tables:"
    if [ -n "$writable" ]; then
        echo "$writable" | sed 's/^/  /'
        status=1
    else
        echo "  none"
    fi
    echo "  function-local tables:"
    objdump -t -C "$lib" | awk '$0 ~ / O \.(data|bss)/ && $0 !~ /\.data\.rel\.ro/' |
        grep -E '\)::[A-Za-z_][A-Za-z0-9_]*$' | grep -v 'guard variable' | sed -E 's/.*\t[0-9a-f]+ /    /' || true
done

# What the player leaves undefined, against what the output defines.
needed=$(nm -u --format=just-symbols "$player" | sort -u)
defined=$(nm --defined-only --format=just-symbols "$output" 2>/dev/null | sort -u)
crossing=$(comm -12 <(echo "$needed") <(echo "$defined") | grep -v '^DW\.ref\.' || true)
echo "symbols libvornquix_player.a needs from libvornquix_output.a:"
if [ -n "$crossing" ]; then
    echo "$crossing" | c++filt | sed 's/^/  /'
    status=1
else
    echo "  none"
fi
[ "$status" -eq 0 ] && echo "check-state: ok" || echo "check-state: FAILED"
exit "$status"
