#!/usr/bin/env bash
# The Debian packages, made by CPack from this build as scripts/package.sh
# makes them: libvornquix0, libvornquix-dev, vornquix, python3-vornquix and
# (where the plugin is built) gstreamer1.0-vornquix, each file in one of
# them, dependencies worked out from the binaries; unpacked into a scratch
# root, the programs run from there on the unpacked library, a program
# builds against the unpacked development files, the Python module renders
# and GStreamer finds the plugin there, and the desktop files,
# AppStream metainfo, MIME type and bash completions are what their
# validators and bash accept.
# Usage: bash tests/scripts/packages.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: packages.sh BUILD_DIR}" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli update-mime-database pkg-config cc; do
    command -v "$tool" >/dev/null || { echo "packages.sh: $tool is not installed (bash scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "packages.sh: no CPack configuration in $build" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "packages.sh: cpack failed" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb() {
    local architecture
    architecture=$(dpkg --print-architecture)
    [ "$1" = python3-vornquix ] && architecture=all
    echo "$work/cpack/$1_${version}_${architecture}.deb"
}
packages=(libvornquix0 libvornquix-dev vornquix python3-vornquix)
plugin_built=0
[ -f "$build/gstreamer/libgstvornquix.so" ] && plugin_built=1 && packages+=(gstreamer1.0-vornquix)
for package in "${packages[@]}"; do
    [ -f "$(deb $package)" ] || { ls "$work/cpack" >&2; echo "packages.sh: no package $package" >&2; exit 1; }
done

# Dependencies: the library's packages on one another at this version, the
# rest from the binaries (the C library, SDL for the programs).
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
grep -q "libvornquix0 (= $version)" <<<"$(depends libvornquix-dev)" || fail "libvornquix-dev depends on '$(depends libvornquix-dev)'"
grep -q "libvornquix0 (= $version)" <<<"$(depends vornquix)" || fail "vornquix depends on '$(depends vornquix)'"
for needed in libc6 libsdl2; do
    grep -q "$needed" <<<"$(depends vornquix)" || fail "vornquix does not depend on $needed: '$(depends vornquix)'"
done
grep -q "libc6" <<<"$(depends libvornquix0)" || fail "libvornquix0 depends on '$(depends libvornquix0)'"
grep -q "sdl\|pulse" <<<"$(depends libvornquix0)" && fail "the library depends on sound or display: '$(depends libvornquix0)'"
grep -q "shlibs" <<<"$(dpkg-deb --ctrl-tarfile "$(deb libvornquix0)" | tar -t)" || fail "libvornquix0 has no shlibs file"
for needed in "libvornquix0 (= $version)" python3; do
    grep -qF "$needed" <<<"$(depends python3-vornquix)" || fail "python3-vornquix does not depend on $needed: '$(depends python3-vornquix)'"
done
for script in postinst prerm; do
    grep -qx "./$script" <<<"$(dpkg-deb --ctrl-tarfile "$(deb python3-vornquix)" | tar -t)" ||
        fail "python3-vornquix has no $script (its bytecode is compiled and removed by them)"
done
if [ "$plugin_built" = 1 ]; then
    for needed in "libvornquix0 (= $version)" libgstreamer1.0-0 libglib2.0-0; do
        grep -qF "$needed" <<<"$(depends gstreamer1.0-vornquix)" ||
            fail "gstreamer1.0-vornquix does not depend on $needed: '$(depends gstreamer1.0-vornquix)'"
    done
fi

# Where each file goes; no file in two packages.
for package in "${packages[@]}"; do
    dpkg-deb -c "$(deb $package)" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$work/$package.files"
done
expect() {  # package pattern...
    local package=$1
    shift
    for pattern in "$@"; do
        grep -qE "^$pattern$" "$work/$package.files" || fail "$package lacks $pattern: $(tr '\n' ' ' <"$work/$package.files")"
    done
}
expect libvornquix0 'usr/lib/.*libvornquix\.so\.0' 'usr/lib/.*libvornquix\.so\.0\..*'
expect libvornquix-dev 'usr/include/vornquix/vornquix\.h' 'usr/lib/.*libvornquix\.so' 'usr/lib/.*libvornquix\.a' \
    'usr/lib/.*pkgconfig/vornquix\.pc' 'usr/lib/.*cmake/vornquix/vornquix-config\.cmake'
expect vornquix 'usr/bin/vornquix' 'usr/bin/vornquix-render' 'usr/bin/vornquix-play' 'usr/bin/vornquix-capture' \
    'usr/share/man/man1/vornquix-render\.1' 'usr/share/applications/org\.vornquix\.Vornquix\.desktop' \
    'usr/share/applications/org\.vornquix\.VornquixPlay\.desktop' 'usr/share/icons/hicolor/scalable/apps/vornquix\.svg' \
    'usr/share/metainfo/org\.vornquix\.Vornquix\.metainfo\.xml' 'usr/share/mime/packages/vornquix\.xml' \
    'usr/share/bash-completion/completions/vornquix-render'
# (Made from a build for another prefix than /usr, the Python folder names
# the interpreter's version and the library folder no architecture.)
expect python3-vornquix 'usr/lib/python3[.0-9]*/dist-packages/vornquix/__init__\.py' \
    'usr/lib/python3[.0-9]*/dist-packages/vornquix/_library\.py' 'usr/lib/python3[.0-9]*/dist-packages/vornquix/_location\.py'
[ "$plugin_built" = 0 ] || expect gstreamer1.0-vornquix 'usr/lib/([^/]+/)?gstreamer-1\.0/libgstvornquix\.so'
[ "$(grep -c "libvornquix" "$work/libvornquix0.files")" = 2 ] || fail "libvornquix0 holds more than the library: $(cat "$work/libvornquix0.files")"
shared=$(sort "$work"/*.files | uniq -d)
[ -z "$shared" ] || fail "files in two packages: $shared"

# Unpacked into a scratch root, the programs run there on that library.
root="$work/root"
for package in "${packages[@]}"; do dpkg-deb -x "$(deb $package)" "$root"; done
libdir=$(dirname "$(find "$root/usr/lib" -name libvornquix.so.0)")
export LD_LIBRARY_PATH="$libdir"
linked=$(ldd "$root/usr/bin/vornquix-render")
grep -q "libvornquix.so.0 => $libdir/libvornquix.so.0" <<<"$linked" ||
    fail "vornquix-render does not take the unpacked library: $(grep vornquix <<<"$linked")"
for program in vornquix vornquix-render vornquix-play vornquix-capture; do
    "$root/usr/bin/$program" --version >"$work/version" 2>&1 || fail "$program --version failed: $(cat "$work/version")"
    grep -q "$version" "$work/version" || fail "$program --version says $(cat "$work/version")"
done
"$root/usr/bin/vornquix-render" --embedded "$work/packaged.wav" --seconds 3 2>/dev/null || fail "the packaged renderer failed"
"$build/vornquix-render" --embedded "$work/built.wav" --seconds 3 2>/dev/null || fail "the built renderer failed"
cmp -s "$work/packaged.wav" "$work/built.wav" || fail "the packaged renderer writes other samples than the build's"

# The Python module finds the library beside it and renders the renderer's samples.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$build/vornquix-render" --seconds 3 "$source_dir/data/song.xm" "$work/song3.wav" 2>/dev/null
tail -c +45 "$work/song3.wav" >"$work/song3.pcm"
python_dir=$(dirname "$(dirname "$(find "$root/usr/lib" -path '*-packages/vornquix/__init__.py')")")
env -u LD_LIBRARY_PATH PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import sys, vornquix
assert vornquix._library.lib._name.startswith(sys.argv[1]), vornquix._library.lib._name
sys.stdout.buffer.write(vornquix.Player(vornquix.Module(sys.argv[2])).render(3 * 44100))' "$root" \
    "$source_dir/data/song.xm" >"$work/python.pcm" 2>"$work/python.log" || fail "the packaged Python module: $(cat "$work/python.log")"
cmp -s "$work/python.pcm" "$work/song3.pcm" || fail "the packaged Python module renders other samples than vornquix-render"
# GStreamer finds the unpacked plugin, which takes the unpacked library.
if [ "$plugin_built" = 1 ] && command -v gst-inspect-1.0 >/dev/null; then
    plugin_dir=$(dirname "$(find "$root/usr/lib" -name libgstvornquix.so)")
    GST_PLUGIN_PATH="$plugin_dir" GST_REGISTRY="$work/registry.bin" gst-inspect-1.0 vornquixdec >"$work/inspect" 2>&1 ||
        fail "gst-inspect-1.0 finds no vornquixdec in the package: $(cat "$work/inspect")"
    grep -q "Filename *$plugin_dir/libgstvornquix.so" "$work/inspect" || fail "gst-inspect-1.0: $(grep Filename "$work/inspect")"
fi

# A program builds against the unpacked development files (pkg-config
# rooted there) and writes the renderer's samples.
pc_dir=$(dirname "$(find "$root/usr/lib" -name vornquix.pc)")
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --cflags --libs vornquix)
# A library built with sanitizers needs their runtime in the program too.
sanitize=$(sed -n 's/^VORNQUIX_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -z "$sanitize" ] || flags="-fsanitize=$sanitize $flags"
# shellcheck disable=SC2086
cc "$source_dir/examples/render.c" -o "$work/render" $flags 2>"$work/cc.log" || fail "examples/render.c does not build: $(cat "$work/cc.log")"
if [ -x "$work/render" ]; then
    "$build/vornquix-render" "$source_dir/fuzz/corpus/fuzz_play/basic.xm" "$work/basic-tool.wav" 2>/dev/null
    "$work/render" "$source_dir/fuzz/corpus/fuzz_play/basic.xm" "$work/basic-example.wav" >/dev/null 2>&1 ||
        fail "the example built on the package failed"
    cmp -s "$work/basic-tool.wav" "$work/basic-example.wav" || fail "the example's samples differ from vornquix-render's"
fi

# Desktop entries, metainfo and the MIME type.
share="$root/usr/share"
for entry in "$share"/applications/*.desktop; do
    desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 || fail "$(basename "$entry"): $(cat "$work/desktop.log")"
done
grep -q "^MimeType=audio/x-xm;$" "$share/applications/org.vornquix.VornquixPlay.desktop" || fail "vornquix-play does not open XM files"
appstreamcli validate --no-net "$share/metainfo/org.vornquix.Vornquix.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli: $(cat "$work/appstream.log")"
cp -r "$share/mime" "$work/mime"
update-mime-database "$work/mime" >/dev/null 2>&1 || fail "update-mime-database refused the MIME type"
grep -q "^audio/x-xm:\*\.xm$" "$work/mime/globs" || fail "*.xm is not audio/x-xm: $(cat "$work/mime/globs")"
grep -q "^audio/x-xm$" "$work/mime/types" || fail "audio/x-xm is not a type"

# bash completions: each program's options as its --help lists them.
completion="$share/bash-completion/completions"
for program in vornquix vornquix-render vornquix-play vornquix-capture; do
    [ -f "$completion/$program" ] || { fail "no completion for $program"; continue; }
    listed=$("$root/usr/bin/$program" --help | grep -oE '^ +(-[a-z], )?--?[a-z-]+' | tr ',' ' ' | tr -s ' ' '\n' |
        grep . | sort | tr '\n' ' ')
    offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" -); COMP_CWORD=1; _vornquix_complete "$2" - "$2"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion/$program" "$program" | sort | tr '\n' ' ')
    [[ $listed == *--version* ]] || fail "$program --help lists no options: '$listed'"
    [ "$listed" = "$offered" ] || fail "$program: --help lists '$listed', the completion offers '$offered'"
done
mkdir "$work/songs" "$work/songs/folder"
touch "$work/songs/a.xm" "$work/songs/B.XM" "$work/songs/notes.txt"
got=$(cd "$work/songs" && bash -c 'source "$1"; COMP_WORDS=(vornquix-play ""); COMP_CWORD=1
    _vornquix_complete vornquix-play "" vornquix-play; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion/vornquix-play" |
    sort | tr '\n' ' ')
[ "$got" = "B.XM a.xm folder " ] || fail "vornquix-play completes '$got', not the modules and the folder"
got=$(bash -c 'source "$1"; COMP_WORDS=(vornquix-render --rate ""); COMP_CWORD=2
    _vornquix_complete vornquix-render "" --rate; echo "${#COMPREPLY[@]}"' _ "$completion/vornquix-render")
[ "$got" = 0 ] || fail "vornquix-render --rate completes file names"

if [ "$failures" -ne 0 ]; then
    echo "packages.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "packages.sh: all checks passed"
