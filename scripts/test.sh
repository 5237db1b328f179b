#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

# The tests' build has a folder of its own, apart from the README's Release
# build in build/, and every option it relies on is set here, whatever an
# earlier configuration left in its cache.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_WERROR=ON -DVORNQUIX_TESTS=ON \
    -DVORNQUIX_BENCHMARKS=ON -DVORNQUIX_FUZZ=OFF -DVORNQUIX_SANITIZE=
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"
# The library as others get it: installed, found, linked and run.
bash scripts/test-install.sh build-test

# The Windows build, cross-compiled with MinGW-w64 and run under Wine against
# the native build's sound.
bash scripts/windows.sh build
bash scripts/windows.sh test

# The web page, built with Emscripten and tested in headless Chromium against
# the native build's sound and frames.
bash scripts/web.sh build
bash scripts/web.sh test

# The same tests again under the sanitizers, and the fuzz targets for a
# bounded time. Set VORNQUIX_QUICK=1 to stop after the plain run above.
[ "${VORNQUIX_QUICK:-0}" = 1 ] && exit 0
bash scripts/sanitize.sh
