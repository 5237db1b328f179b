#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
# Each stage runs even when an earlier one failed (but for those that need
# the failed stage's build), so one failure never hides another; the run
# ends with one line per stage and exits non-zero if any failed. Each stage's
# programs see a HOME, XDG folders and a TMPDIR inside that stage's build
# folder, so that what they leave behind (a sound-server client's cookie,
# shader caches, Wine's and Chromium's folders, scratch folders) stays there.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || { echo "test: setup failed" >&2; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)

results=()
failed=0

# stage_home DIR: a home of the stage's own in DIR/stage-home, its folders
# exported for the stage's programs.
stage_home() {
    local home=$1/stage-home
    mkdir -p "$home/config" "$home/cache" "$home/data" "$home/tmp" "$home/run"
    chmod 700 "$home/run"
    export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
}

# stage NAME BUILD_DIR COMMAND...: runs COMMAND in a subshell with the
# stage's home in BUILD_DIR and records its result and time.
stage() {
    local name=$1 dir=$2 start=$SECONDS rc=0
    shift 2
    echo "=== test: $name"
    mkdir -p "$dir"
    (stage_home "$(cd "$dir" && pwd)" && "$@") || rc=$?
    local took=$((SECONDS - start)) word=passed
    if [ $rc -ne 0 ]; then
        word="FAILED (exit $rc)"
        failed=1
    fi
    results+=("$(printf '%-28s %-16s %5d s' "$name" "$word" "$took")")
    echo "=== test: $name $word in $took s"
    return $rc
}

skip() {
    results+=("$(printf '%-28s %-16s' "$1" "skipped ($2)")")
}

# The tests' build has a folder of its own, apart from the README's Release
# build in build/, and every option it relies on is set here, whatever an
# earlier configuration left in its cache.
plain_build() {
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIX_WERROR=ON -DVORNQUIX_TESTS=ON \
        -DVORNQUIX_BENCHMARKS=ON -DVORNQUIX_FUZZ=OFF -DVORNQUIX_SANITIZE= &&
        cmake --build build-test -j"$jobs"
}

if stage "build" build-test plain_build; then
    # A test that fails is run once more before it counts as failed: a few
    # measure the sound server's or the mixer thread's timing, which a
    # loaded machine can upset once. Its first failure stays in the log.
    stage "ctest" build-test ctest --test-dir build-test --output-on-failure -j"$jobs" --repeat until-pass:2
    # The library as others get it: installed, found, linked and run.
    stage "install" build-test bash scripts/test-install.sh build-test
else
    skip "ctest" "no build"
    skip "install" "no build"
fi

# The Windows build, cross-compiled with MinGW-w64 and run under Wine against
# the native build's sound.
if stage "windows build" build-windows bash scripts/windows.sh build; then
    stage "windows test" build-windows bash scripts/windows.sh test
else
    skip "windows test" "no build"
fi

# The web page and the npm package, built with Emscripten and tested in
# headless Chromium against the native build's sound and frames.
if stage "web build" build-web bash scripts/web.sh build; then
    stage "web test" build-web bash scripts/web.sh test
else
    skip "web test" "no build"
fi

# The same tests again under the sanitizers, and the fuzz targets for a
# bounded time. Set VORNQUIX_QUICK=1 to stop after the plain run above.
if [ "${VORNQUIX_QUICK:-0}" = 1 ]; then
    skip "sanitize" "VORNQUIX_QUICK=1"
else
    stage "sanitize" build-asan bash scripts/sanitize.sh
fi

echo "=== test: summary"
printf '  %s\n' "${results[@]}"
if [ $failed -ne 0 ]; then
    echo "test: FAILED"
    exit 1
fi
echo "test: every stage passed"
