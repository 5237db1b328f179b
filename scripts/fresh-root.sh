#!/usr/bin/env bash
# Proves the README's two set-up commands on a fresh machine: makes a minimal
# Debian 12 root (debootstrap --variant=minbase, git its only addition),
# clones this repository into a copy of it for each order of the two
# commands (the show first, then the tests; the tests first, then the
# show), runs them there as root and prints each step's time and result.
#
#   sudo bash scripts/fresh-root.sh [WORK_DIR]
#
# Needs root and Debian's package mirror (debootstrap and apt-get inside the
# roots fetch from it); not part of scripts/test.sh. WORK_DIR (default
# /var/tmp/vornquix-fresh-root) holds the roots and each step's log, kept
# for reading afterwards; it is emptied at the start. The show's command
# builds and starts the show: here it runs on a private Xvfb display and
# counts as passed when the show is still running after SHOW_SECONDS (20).
# ORDERS=show-first or ORDERS=tests-first runs one order alone.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/vornquix-fresh-root}
show_seconds=${SHOW_SECONDS:-20}
orders=${ORDERS:-"show-first tests-first"}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: run as root (debootstrap and chroot)" >&2; exit 1; }

# The README's two commands, as a reader copies them.
show_command=$(awk '/^Build and start the presentation:/ {f=1; next} f && /^    / {sub(/^    /, ""); print; exit}' "$here/README.md")
test_command=$(awk '/^Build and run every test:/ {f=1; next} f && /^    / {sub(/^    /, ""); print; exit}' "$here/README.md")
[ -n "$show_command" ] && [ -n "$test_command" ] || { echo "fresh-root: the README's two commands not found" >&2; exit 1; }
# The show runs until Escape: its last step runs apart, on a display.
case "$show_command" in
*"&& ./build/vornquix") show_build=${show_command%" && ./build/vornquix"} ;;
*) echo "fresh-root: the show's command does not end in ./build/vornquix: $show_command" >&2; exit 1 ;;
esac

mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
    mounted=()
}
trap unmount_all EXIT

results=()
step() {  # step NAME COMMAND...: runs and records the result and time
    local name=$1 start=$SECONDS rc=0
    shift
    echo "=== fresh-root: $name"
    "$@" || rc=$?
    local word=passed
    [ $rc -eq 0 ] || word="FAILED (exit $rc)"
    results+=("$(printf '%-44s %-16s %6d s' "$name" "$word" "$((SECONDS - start))")")
    echo "=== fresh-root: $name: $word in $((SECONDS - start)) s"
    return $rc
}

make_base() {
    command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap; } || return 1
    debootstrap --variant=minbase --include=git bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log"; return 1; }
    # The sources of an installed Debian 12: the release, its updates and
    # its security fixes.
    cat >"$work/base/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
}

# A machine whose TLS is answered by a certificate of its own names it in
# NODE_EXTRA_CA_CERTS; the root's npm must trust the same.
root_env=(HOME=/root TERM=dumb LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
[ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ] &&
    root_env+=(NODE_EXTRA_CA_CERTS=/etc/fresh-root-extra-ca.crt)

# in_root ROOT LOG COMMAND: runs the shell command in the root's clone as
# root, its output in LOG.
in_root() {
    local root=$1 log=$2 command=$3
    chroot "$root" /usr/bin/env -i "${root_env[@]}" bash -c "cd /root/vornquix && $command" >"$log" 2>&1
    local rc=$?
    [ $rc -eq 0 ] || tail -n 30 "$log"
    return $rc
}

# The show's last step: started on a private display, it must still be
# running after show_seconds.
run_show() {
    local root=$1 log=$2
    chroot "$root" /usr/bin/env -i "${root_env[@]}" bash -c "cd /root/vornquix && timeout $show_seconds xvfb-run -a -s '-screen 0 640x480x24' ./build/vornquix" \
        >"$log" 2>&1
    local rc=$?
    cat "$log"
    [ $rc -eq 124 ] && return 0
    echo "the show ended by itself (exit $rc) within $show_seconds s"
    return 1
}

one_order() {
    local order=$1 root="$work/$1"
    cp -a "$work/base" "$root" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ] &&
        cp "$NODE_EXTRA_CA_CERTS" "$root/etc/fresh-root-extra-ca.crt"
    local m
    for m in proc sys dev dev/pts dev/shm; do
        mkdir -p "$root/$m"
        mount --bind "/$m" "$root/$m" && mounted+=("$root/$m")
    done
    git clone -q --no-local "$here" "$root/root/vornquix" || return 1
    local show=(step "$order: the show's command (build)" in_root "$root" "$work/$order.show.log" "$show_build")
    local start=(step "$order: the show's command (./build/vornquix)" run_show "$root" "$work/$order.start.log")
    local tests=(step "$order: the test command" in_root "$root" "$work/$order.test.log" "$test_command")
    if [ "$order" = show-first ]; then
        "${show[@]}" && "${start[@]}"
        "${tests[@]}"
    else
        "${tests[@]}"
        "${show[@]}" && "${start[@]}"
    fi
    grep -A20 "=== test: summary" "$work/$order.test.log" | sed "s/^/  $order: /"
    unmount_all
}

rm -rf "$work"
mkdir -p "$work"
echo "fresh-root: the show's command: $show_command"
echo "fresh-root: the test command:   $test_command"
if step "debootstrap (minbase, git)" make_base; then
    for order in $orders; do one_order "$order"; done
fi
echo "=== fresh-root: summary (logs in $work)"
printf '  %s\n' "${results[@]}"
! printf '%s\n' "${results[@]}" | grep -q FAILED
