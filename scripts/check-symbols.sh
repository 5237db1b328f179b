#!/usr/bin/env bash
# Checks that libraries define no strong global symbol but the vq_*
# functions, so that a program linking them meets none of the engine's names
# (module_load, player_tick, ...). Weak and unique symbols (inline functions
# and templates) are allowed: the linker keeps one copy of each. The shared
# library's version nodes (VORNQUIX_0.1, ...) are absolute symbols of its own.
# For each library it prints how many global symbols it defines and of which
# kind; any other strong global is named and the status is 1.
#
#   bash scripts/check-symbols.sh LIBRARY...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: check-symbols.sh LIBRARY..." >&2; exit 2; }
status=0
for library in "$@"; do
    [ -f "$library" ] || { echo "check-symbols: no library at '$library'" >&2; status=1; continue; }
    # "name type" of every defined global; a shared library's dynamic table too.
    listing=$(nm -g --defined-only --format=posix "$library" | awk 'NF >= 2 && $1 !~ /:$/ {print $1, $2}')
    case $library in
        *.so | *.so.*) listing+=$'\n'$(nm -D --defined-only --format=posix "$library" | awk 'NF >= 2 {sub(/@.*/, "", $1); print $1, $2}') ;;
    esac
    listing=$(sort -u <<<"$listing" | sed '/^$/d')
    strong=$(awk '$2 !~ /^[WVuwv]$/' <<<"$listing")
    others=$(awk '$1 !~ /^vq_/ && $1 !~ /^VORNQUIX_[0-9.]+$/ {print $1}' <<<"$strong")
    echo "$library: $(grep -c '^vq_' <<<"$strong" || true) strong vq_* symbols," \
        "$(awk '$2 ~ /^[WVuwv]$/' <<<"$listing" | grep -c . || true) weak or unique," \
        "$(grep -c '^VORNQUIX_' <<<"$strong" || true) version nodes"
    if [ -n "$others" ]; then
        echo "check-symbols: $library defines strong globals beside vq_*:" >&2
        sed 's/^/  /' <<<"$others" >&2
        status=1
    fi
done
exit "$status"
