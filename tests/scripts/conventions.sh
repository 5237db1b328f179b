#!/usr/bin/env bash
# The conventions every program shares, checked for each: --version from the
# library, --help stating the exit codes, a bad value or an unknown option as
# one line with a hint to --help and status 2, the program's own name before
# every message, paths quoted alike, a missing file and a folder refused the
# same way with status 1 (vornquix-play: a folder without modules), --embedded
# everywhere, Ctrl-C as status 130.
# Usage: bash tests/scripts/conventions.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: conventions.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export SDL_AUDIODRIVER=no-such-driver  # vornquix-play must never wait on a sound card here

# run NAME ARGS...: sets status, out and err.
run() {
    local name=$1
    shift
    "$build/$name" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
expect() {  # what status wanted
    [ "$status" = "$2" ] || fail "$1: status $status, not $2 (stderr: $err)"
}

version=$(sed -n 's/^#define VQ_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$(dirname "$0")/../../include/vornquix/vornquix.h" | paste -sd.)
# tool, a bad value, a command that needs a module file (FILE in place of it)
cases=(
    "vornquix-render|--seconds abc in.xm out.wav|FILE out.wav"
    "vornquix-play|--bogus-value=3|FILE"
    "vornquix-capture|--fps 12.5 out.mp4|FILE $work/out.mp4"
)
mkdir "$work/folder"
for c in "${cases[@]}"; do
    IFS='|' read -r tool bad needs_file <<<"$c"
    [ -x "$build/$tool" ] || { fail "$tool is not built"; continue; }

    run "$tool" --version
    expect "$tool --version" 0
    [ "$out" = "$tool $version" ] || fail "$tool --version says '$out', not '$tool $version'"

    run "$tool" --help
    expect "$tool --help" 0
    grep -q "^Usage: $tool" <<<"$out" || fail "$tool --help has no usage line"
    grep -q "Exit status: 0 done, 1 failure.*2 a command line.*" <<<"$(tr '\n' ' ' <<<"$out")" ||
        fail "$tool --help does not state the exit codes"
    grep -q "130 interrupted" <<<"$out" || fail "$tool --help does not state 130"
    grep -q -- "--embedded" <<<"$out" || fail "$tool --help has no --embedded"

    # shellcheck disable=SC2086
    run "$tool" $bad
    expect "$tool $bad" 2
    [ "$(wc -l <<<"$err")" = 2 ] || fail "$tool $bad: not one line and the hint: $err"
    [ "$(sed -n 2p <<<"$err")" = "Try '$tool --help'." ] || fail "$tool $bad: no hint to --help: $err"
    grep -q "^$tool: " <<<"$err" || fail "$tool $bad: not in its own name: $err"
    [ -z "$out" ] || fail "$tool $bad: printed on standard output"

    run "$tool" --no-such-option
    expect "$tool --no-such-option" 2
    [ "$(head -n 1 <<<"$err")" = "$tool: unknown option '--no-such-option'" ] || fail "$tool unknown option: $err"

    run "$tool"
    expect "$tool with no arguments" 2

    if [ -n "$needs_file" ]; then
        # shellcheck disable=SC2086
        run "$tool" ${needs_file/FILE/$work/missing.xm}
        expect "$tool missing file" 1
        [ "$err" = "$tool: cannot read '$work/missing.xm': no such file or folder" ] || fail "$tool missing file: $err"
        # shellcheck disable=SC2086
        run "$tool" ${needs_file/FILE/$work/folder}
        expect "$tool folder" 1
        # vornquix-play plays the modules in a folder: an empty one is refused as such.
        if [ "$tool" = vornquix-play ]; then
            [ "$err" = "$tool: no XM modules in folder '$work/folder'"$'\n'"$tool: nothing to play" ] || fail "$tool folder: $err"
        else
            [ "$err" = "$tool: cannot read '$work/folder': it is a folder, not a file" ] || fail "$tool folder: $err"
        fi
    fi
done

# --embedded everywhere.
run vornquix-render --info --embedded
expect "vornquix-render --info --embedded" 0
grep -q "name: *'vornquix'" <<<"$out" || fail "render --info --embedded: $out"
run vornquix-play --embedded
expect "vornquix-play --embedded without a device" 1
grep -q "^vornquix-play: no sound device: " <<<"$err" || fail "play --embedded: $err"
run vornquix-capture --embedded "$work/no-such-folder/x.mp4"
expect "vornquix-capture --embedded into a missing folder" 1
[ "$err" = "vornquix-capture: cannot write '$work/no-such-folder/x.mp4': the folder '$work/no-such-folder' does not exist" ] ||
    fail "capture into a missing folder: $err"

# Ctrl-C: status 130 and the output named incomplete.
"$build/vornquix-render" --embedded "$work/long.wav" --seconds 21600 2>"$work/err" &
pid=$!
for _ in $(seq 50); do [ -s "$work/long.wav" ] && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || fail "render interrupted: status $status, not 130"
grep -q "^vornquix-render: interrupted; '$work/long.wav' is incomplete" "$work/err" || fail "render interrupted: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
    echo "conventions.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "conventions.sh: all checks passed"
