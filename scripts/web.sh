#!/usr/bin/env bash
# The presentation as a web page.
#   bash scripts/web.sh build   compiles it with Emscripten into build-web/
#                               (index.html and what it loads)
#   bash scripts/web.sh test    runs the browser tests in headless Chromium
#                               against build-web/ and the npm package
#                               (packed first), with reference sound and
#                               frames from the tests' native build in
#                               build-test/
#                               with a .gz copy (and .br where brotli is
#                               installed) beside each file
#   bash scripts/web.sh serve   serves build-web/ on http://127.0.0.1:8000/
#                               with those copies (scripts/serve-page.py)
#   bash scripts/web.sh pack    builds the npm package (the library in
#                               WebAssembly under web/npm's JavaScript) and
#                               writes build-web/vornquix-VERSION.tgz
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
page="$root/build-web"
# What a host serves, each with its .gz and .br copies.
page_files=(index.html vornquix-page.js vornquix-worklet.mjs vornquix-queue.mjs vornquix.js vornquix.wasm sw.js manifest.webmanifest icon.svg)

# Debian's Emscripten finds its Node modules (acorn) only through NODE_PATH.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# Installs what is missing (Emscripten, Chromium, Node.js, puppeteer-core).
set_up() {
    if ! command -v emcmake >/dev/null || ! command -v chromium >/dev/null || ! command -v node >/dev/null ||
        [ ! -d web/test/node_modules/puppeteer-core ] || [ ! -x web/test/node_modules/.bin/tsc ]; then
        bash scripts/setup.sh
    fi
}

configure() {
    set_up
    emcmake cmake -S . -B "$page/cmake" -DCMAKE_BUILD_TYPE=Release -DVORNQUIX_WERROR=ON \
        -DVORNQUIX_TESTS=OFF -DVORNQUIX_BENCHMARKS=OFF -DVORNQUIX_WEB_PAGE_DIR="$page" >/dev/null
}

build() {
    local started=$SECONDS
    configure
    cmake --build "$page/cmake" -j2
    echo "web.sh: the page is in build-web/ ($((SECONDS - started)) s):"
    local total=0 brotli=0 have_brotli=0
    command -v brotli >/dev/null && have_brotli=1
    for f in "${page_files[@]}"; do
        local size zipped
        size=$(stat -c %s "$page/$f")
        # The copies a static host sends to browsers that take them.
        gzip -9 -n -c "$page/$f" >"$page/$f.gz"
        zipped=$(stat -c %s "$page/$f.gz")
        total=$((total + zipped))
        if [ $have_brotli = 1 ]; then
            brotli -q 11 -f -o "$page/$f.br" "$page/$f"
            brotli=$((brotli + $(stat -c %s "$page/$f.br")))
        fi
        printf '  %-22s %8d bytes, %7d gzipped\n' "$f" "$size" "$zipped"
    done
    printf '  %-22s %25d gzipped\n' "in all" "$total"
    if [ $have_brotli = 1 ]; then
        printf '  %-22s %25d with brotli\n' "in all" "$brotli"
    else
        echo "web.sh: no brotli here (bash scripts/setup.sh installs it): .gz copies only"
    fi
}

# The npm package from build-web/npm (the package's own target built
# first); prints the tarball's name and size.
pack() {
    configure
    cmake --build "$page/cmake" -j2 --target vornquix_package >/dev/null
    local tarball
    tarball=$(cd "$page" && npm pack ./npm --pack-destination . --silent)
    printf 'web.sh: build-web/%s, %d bytes\n' "$tarball" "$(stat -c %s "$page/$tarball")"
}

# The native references: the first seconds of the embedded song as
# vornquix-render writes them, and the scenes as the offscreen renderer draws
# them.
references() {
    local out=$1
    local native=build-test
    if [ ! -x $native/vornquix-render ] || [ ! -x $native/bench/visuals_bench ]; then
        [ -f $native/CMakeCache.txt ] ||
            cmake -S . -B $native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_WERROR=ON -DVORNQUIX_BENCHMARKS=ON >/dev/null
        cmake --build $native -j2 --target vornquix-render visuals_bench
    fi
    $native/vornquix-render --embedded "$out/embedded.wav" --seconds 4 2>/dev/null
    $native/bench/visuals_bench --screenshots="$out" >/dev/null
}

run_tests() {
    set_up
    [ -f "$page/vornquix.wasm" ] || { echo "web.sh: no page in build-web/; run bash scripts/web.sh build" >&2; exit 1; }
    # The references go on any exit, a failed test's too.
    refs=$(mktemp -d)
    trap 'rm -rf "$refs"' EXIT
    references "$refs"
    local failed=0
    node web/test/run.mjs --page "$page" --wav "$refs/embedded.wav" --frames "$refs" \
        --module fuzz/corpus/fuzz_load/basic.xm --repaired fuzz/corpus/fuzz_load/hostile_forward_loop_past_the_sample_end.xm ||
        failed=1
    # The npm package, packed and installed as a user would.
    pack
    node web/test/package.mjs --tarball "$page/vornquix-$(version).tgz" --module data/song.xm \
        --render build-test/vornquix-render || failed=1
    return $failed
}

# The project's version, as CMake reads it from the library's header.
version() {
    sed -n 's/^#define VQ_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/vornquix/vornquix.h | paste -sd.
}

case "${1:-}" in
build) build ;;
test) run_tests ;;
pack) pack ;;
serve) exec python3 scripts/serve-page.py --port "${PORT:-8000}" "$page" ;;
*)
    echo "usage: bash scripts/web.sh build|test|pack|serve" >&2
    exit 2
    ;;
esac
