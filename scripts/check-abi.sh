#!/usr/bin/env bash
# Checks that a build's libvornquix.so.0 still serves every program built
# against 0.1.0: abi-dumper describes the public header's functions and types
# as the build compiled them, abi-compliance-checker compares that with the
# committed description of 0.1.0 (tests/abi/vornquix-0.1.0.dump, dumped from
# the 0.1.0 release's build), and each 0.1.0 function must keep its symbol
# version VORNQUIX_0.1. Prints the checker's verdict; status 1 when anything
# is incompatible, 77 when the build has no debug information to describe.
#
#   bash scripts/check-abi.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
reference=tests/abi/vornquix-0.1.0.dump
for tool in abi-dumper abi-compliance-checker readelf; do
    command -v "$tool" >/dev/null || { echo "check-abi: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
[ -e "$build/src/libvornquix.so.0" ] || { echo "check-abi: no libvornquix.so.0 in '$build/src'" >&2; exit 1; }
library=$(readlink -f "$build/src/libvornquix.so.0")
if ! readelf -S "$library" | grep -q '\.debug_info'; then
    echo "check-abi: '$library' has no debug information (build with -g, e.g. RelWithDebInfo)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -nE 's/^#define VQ_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)$/\2/p' include/vornquix/vornquix.h | paste -sd.)
abi-dumper "$library" -o "$work/new.dump" -lver "$version" -public-headers include/vornquix >"$work/dumper.log" 2>&1 ||
    { cat "$work/dumper.log" >&2; echo "check-abi: abi-dumper failed" >&2; exit 1; }
status=0
(cd "$work" && abi-compliance-checker -l vornquix -old "$OLDPWD/$reference" -new new.dump \
    -report-path report.html) >"$work/checker.log" 2>&1 || status=$?
grep -E '^(Binary|Source) compatibility|^Total' "$work/checker.log" || cat "$work/checker.log"
if [ "$status" -ne 0 ]; then
    echo "check-abi: $version is not compatible with 0.1.0 (abi-compliance-checker status $status)" >&2
    cp "$work/report.html" "$build/abi-report.html" 2>/dev/null && echo "check-abi: report in $build/abi-report.html" >&2
    exit 1
fi

# Programs linked against 0.1.0 ask for its functions at VORNQUIX_0.1 (or
# unversioned); each must be there, and be the default.
versioned=$(readelf --dyn-syms -W "$library" | awk '$7 != "UND" {print $8}' | grep '^vq_' || true)
missing=0
for name in $(grep -oE "'ShortName' => 'vq_[a-z0-9_]+'" "$reference" | sed -E "s/.*'(vq_[a-z0-9_]+)'/\1/" | sort -u); do
    grep -qx "$name@@VORNQUIX_0.1" <<<"$versioned" || { echo "check-abi: $name is not at VORNQUIX_0.1" >&2; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1
echo "check-abi: $version is compatible with 0.1.0 ($(grep -c '@@VORNQUIX_0.1$' <<<"$versioned") functions at VORNQUIX_0.1, $(grep -c '@@VORNQUIX_0.2$' <<<"$versioned") at VORNQUIX_0.2, $(grep -c '@@VORNQUIX_0.3$' <<<"$versioned") at VORNQUIX_0.3)"
