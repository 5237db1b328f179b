#!/usr/bin/env bash
# Makes the Debian packages libvornquix0, libvornquix-dev and vornquix with
# CPack, from a Release build of their own under /usr (build-package/), and
# puts them into DIR (default build-package/packages).
# Usage: bash scripts/package.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "package.sh: $tool is not installed (bash scripts/setup.sh installs it)" >&2; exit 1; }
done
out=${1:-build-package/packages}
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=build-package
jobs=$(nproc 2>/dev/null || echo 2)

# Every option the packages depend on is set here, whatever an earlier
# configuration of the folder left in its cache.
launchers=()
command -v ccache >/dev/null && launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVORNQUIX_WERROR=OFF \
    -DVORNQUIX_TESTS=OFF -DVORNQUIX_BENCHMARKS=OFF -DVORNQUIX_FUZZ=OFF -DVORNQUIX_SANITIZE= "${launchers[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
rm -rf "$build/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
for deb in "$build"/cpack/*.deb; do
    cp "$deb" "$out/"
    echo "package.sh: $out/$(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Depends | sed 's/^/    /'
done
