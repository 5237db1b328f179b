#!/usr/bin/env bash
# The built libvornquix.a and libvornquix.so define no strong global symbol
# but the vq_* functions (scripts/check-symbols.sh).
# Usage: bash tests/scripts/library_symbols.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: library_symbols.sh BUILD_DIR}" && pwd)
for name in libvornquix.a libvornquix.so.0; do
    [ -e "$build/src/$name" ] || { echo "FAIL: $build/src/$name is not built"; exit 1; }
done
exec bash "$(dirname "$0")/../../scripts/check-symbols.sh" "$build/src/libvornquix.a" \
    "$(readlink -f "$build/src/libvornquix.so.0")"
