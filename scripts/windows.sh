#!/usr/bin/env bash
# The presentation for Windows, cross-built with Debian's MinGW-w64 and
# tested under Wine.
#   bash scripts/windows.sh build   builds build-windows/vornquix.exe,
#                                   vornquix.dll (+ libvornquix.dll.a) and
#                                   render.exe
#   bash scripts/windows.sh test    runs the Windows programs under Wine on a
#                                   private X server and sound server, against
#                                   the tests' native build in build-test/
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-windows

build() {
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || bash scripts/setup.sh
    local started=$SECONDS launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DVORNQUIX_WERROR=ON -DVORNQUIX_TESTS=OFF -DVORNQUIX_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
    cmake --build "$out" -j2 --target vornquix vornquix_shared render position_steps
    x86_64-w64-mingw32-strip "$out/vornquix.exe" "$out/render.exe" "$out/vornquix.dll"
    echo "windows.sh: built in $((SECONDS - started)) s:"
    for f in vornquix.exe vornquix.dll libvornquix.dll.a render.exe; do
        printf '  %-18s %8d bytes\n' "$f" "$(stat -c %s "$out/$f")"
    done
}

case "${1:-}" in
build) build ;;
test)
    [ -f "$out/vornquix.exe" ] || { echo "windows.sh: no build in $out/; run bash scripts/windows.sh build" >&2; exit 1; }
    native=build-test
    if [ ! -x $native/vornquix-render ]; then
        [ -f $native/CMakeCache.txt ] ||
            cmake -S . -B $native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_WERROR=ON >/dev/null
        cmake --build $native -j2 --target vornquix-render
    fi
    bash tests/windows/wine_tests.sh "$out" $native
    ;;
*)
    echo "usage: bash scripts/windows.sh build|test" >&2
    exit 2
    ;;
esac
