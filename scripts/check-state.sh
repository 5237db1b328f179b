#!/usr/bin/env bash
# Checks two promises of the engine's layout in a build:
#   - no library of src/ (player, output, visuals, platform, app, and the C
#     API's object) holds writable data of its own but once-initialised
#     function-local tables (and the compiler's guards for them), and the few
#     data named in the allow-list below, each with its reason: everything
#     else is an instance the caller owns, or read-only;
#   - the player library needs no symbol that the output library defines.
# The first holds for the Windows platform layer (src/platform/win32) and the
# page's (src/platform/web) too, read from their own builds where they are
# at hand (WINDOWS_BUILD, default the tree's build-windows: bash
# scripts/windows.sh build; WEB_BUILD, default its build-web: bash
# scripts/web.sh build); a layer without a build is named as not read.
#
#   bash scripts/check-state.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
windows_build=${WINDOWS_BUILD:-$root/build-windows}
web_build=${WEB_BUILD:-$root/build-web}
libraries=(
    "$build/src/libvornquix_player.a"
    "$build/src/libvornquix_output.a"
    "$build/src/libvornquix_visuals.a"
    "$build/src/libvornquix_platform.a"
    "$build/src/libvornquix_app.a"
    "$build/src/CMakeFiles/vornquix_api.dir/api/vornquix.cpp.o"
)
player=${libraries[0]}
output=${libraries[1]}
for lib in "${libraries[@]}"; do
    [ -f "$lib" ] || { echo "check-state: $lib is missing; build first" >&2; exit 2; }
done

# Writable data that stays process-wide, as "library<TAB>symbol<TAB>reason". The window
# and the offscreen context are the process's one OpenGL surface: SDL2's
# video subsystem and its event queue are process-wide and live on the main
# thread, and OpenGL draws into the context current on the thread, so their
# state sits beside the libraries' own.
allowed=$(cat <<'EOF'
libvornquix_platform.a	(anonymous namespace)::video_started	display: SDL2's video subsystem is one per process
libvornquix_platform.a	(anonymous namespace)::window	display: the process's one window (SDL2 video runs on the main thread)
libvornquix_platform.a	(anonymous namespace)::context	display: the window's OpenGL context, current on the main thread
libvornquix_platform.a	(anonymous namespace)::escape_pressed	display: Escape from SDL2's process-wide event queue
libvornquix_platform.a	(anonymous namespace)::close_requested	display: a close request from SDL2's process-wide event queue
libvornquix_platform.a	(anonymous namespace)::pacing	display: the window's swap pacing
libvornquix_platform.a	(anonymous namespace)::refresh_ns	display: the window's swap pacing
libvornquix_platform.a	(anonymous namespace)::next_frame_ns	display: the window's swap pacing
libvornquix_platform.a	(anonymous namespace)::last_swap_ns	display: the window's swap pacing
libvornquix_platform.a	(anonymous namespace)::quick_swaps	display: the window's swap pacing
libvornquix_platform.a	(anonymous namespace)::error_text	display_error: why the last display or offscreen open failed, read right after it (as errno)
libvornquix_platform.a	(anonymous namespace)::egl_display	offscreen: the process's one offscreen OpenGL context (current on its thread)
libvornquix_platform.a	(anonymous namespace)::egl_context	offscreen: the process's one offscreen OpenGL context
libvornquix_platform.a	(anonymous namespace)::egl_surface	offscreen: the process's one offscreen OpenGL context
libvornquix_platform.a	(anonymous namespace)::frame_width	offscreen: the offscreen frame's size
libvornquix_platform.a	(anonymous namespace)::frame_height	offscreen: the offscreen frame's size
win32 layer	(anonymous namespace)::display	display: the process's one window, its OpenGL context, mode and swap pacing (window messages come on the main thread)
win32 layer	(anonymous namespace)::error_text	display_error: why the last display open failed, read right after it (as errno)
web layer	(anonymous namespace)::context	platform_web: the page's one WebGL context, current on the main thread
web layer	(anonymous namespace)::vertices	gl_web: the immediate mode over that one WebGL context (the pictures draw on the main thread)
web layer	(anonymous namespace)::block_mode	gl_web: the immediate mode over that one WebGL context
web layer	(anonymous namespace)::inside_block	gl_web: the immediate mode over that one WebGL context
web layer	(anonymous namespace)::colour	gl_web: the immediate mode's current colour, as OpenGL keeps one per context
web layer	(anonymous namespace)::tex_coord	gl_web: the immediate mode's current texture coordinate, as OpenGL keeps one per context
EOF
)

status=0
for lib in "${libraries[@]}"; do
    # Objects in writable sections (.data, .bss and their thread-local kin;
    # .data.rel.ro is read-only once relocated). The DW.ref entries are the
    # compiler's references for exception handling, and a sanitizer build adds
    # its own markers: neither is state of ours. A name ending in "f(...)::x"
    # is a function-local static; "(anonymous namespace)::x" is not one.
    symbols=$(objdump -t -C "$lib" | awk '$0 ~ / O \.(data|bss|tdata|tbss)/ && $0 !~ /\.data\.rel\.ro/' |
        sed -E 's/.*\t[0-9a-f]+ (\.hidden )?//' |
        grep -vE '^DW\.ref\.|__odr_asan|___?asan|__sancov|__tsan' || true)
    local_tables=$(grep -E '\)::[A-Za-z_][A-Za-z0-9_]*$' <<<"$symbols" |
        grep -vE '^\(anonymous namespace\)::[A-Za-z_][A-Za-z0-9_]*$' || true)
    others=$(grep -vxF -f <(printf '%s\n' "$local_tables") <<<"$symbols" | grep -v '^$' || true)
    [ -n "$local_tables" ] || others=$symbols
    allowed_names=$(awk -F'\t' -v lib="$(basename "$lib")" '$1 == lib { print $2 }' <<<"$allowed")
    unexplained=$(grep -vxF -f <(printf '%s\n' "$allowed_names") <<<"$others" | grep -v '^$' || true)
    explained=$(grep -xF -f <(printf '%s\n' "$allowed_names") <<<"$others" || true)
    echo "$(basename "$lib"): writable data other than function-local tables:"
    if [ -n "$unexplained" ]; then
        echo "$unexplained" | sed 's/^/  NOT ALLOWED: /'
        status=1
    elif [ -z "$explained" ]; then
        echo "  none"
    fi
    if [ -n "$explained" ]; then
        while IFS= read -r name; do
            printf '  allowed: %s (%s)\n' "$name" "$(awk -F'\t' -v lib="$(basename "$lib")" -v n="$name" '$1 == lib && $2 == n { print $3; exit }' <<<"$allowed")"
        done <<<"$explained"
    fi
    if [ -n "$local_tables" ]; then
        echo "  function-local tables:"
        grep -v '^guard variable' <<<"$local_tables" | sed 's/^/    /'
    fi
done

# The other platforms' layers, read with their own toolchains' nm: writable
# data is of type b or d (B or D global). LAYER NM FILES...
other_layer() {
    local layer=$1 nm=$2
    shift 2
    local symbols local_tables others allowed_names unexplained
    # WebAssembly's compiler may split an array into its elements, "x (.0)".
    symbols=$("$nm" -C --defined-only "$@" | sed -nE 's/^[0-9a-f]+ [bBdD] //p' | sed -E 's/ \(\.[0-9]+\)$//' |
        grep -vE '^(DW\.ref\.|\.)' | sort -u || true)
    local_tables=$(grep -E '\)::[A-Za-z_][A-Za-z0-9_]*$' <<<"$symbols" |
        grep -vE '^\(anonymous namespace\)::[A-Za-z_][A-Za-z0-9_]*$' || true)
    others=$(grep -vxF -f <(printf '%s\n' "$local_tables") <<<"$symbols" | grep -v '^$' || true)
    [ -n "$local_tables" ] || others=$symbols
    allowed_names=$(awk -F'\t' -v lib="$layer" '$1 == lib { print $2 }' <<<"$allowed")
    unexplained=$(grep -vxF -f <(printf '%s\n' "$allowed_names") <<<"$others" | grep -v '^$' || true)
    echo "$layer: writable data other than function-local tables:"
    if [ -n "$unexplained" ]; then
        echo "$unexplained" | sed 's/^/  NOT ALLOWED: /'
        status=1
    fi
    grep -xF -f <(printf '%s\n' "$allowed_names") <<<"$others" | while IFS= read -r name; do
        printf '  allowed: %s (%s)\n' "$name" "$(awk -F'\t' -v lib="$layer" -v n="$name" '$1 == lib && $2 == n { print $3; exit }' <<<"$allowed")"
    done || true
    [ -n "$others" ] || echo "  none"
}
windows_layer="$windows_build/src/libvornquix_platform.a"
if [ -f "$windows_layer" ] && command -v x86_64-w64-mingw32-nm >/dev/null; then
    other_layer "win32 layer" x86_64-w64-mingw32-nm "$windows_layer"
else
    echo "win32 layer: not read (no $windows_layer: bash scripts/windows.sh build)"
fi
mapfile -t web_objects < <(find "$web_build/src/CMakeFiles" -path '*/platform/web/*.o' 2>/dev/null | sort)
if [ "${#web_objects[@]}" -gt 0 ] && command -v llvm-nm >/dev/null; then
    other_layer "web layer" llvm-nm "${web_objects[@]}"
else
    echo "web layer: not read (no objects of src/platform/web in $web_build: bash scripts/web.sh build)"
fi

# What the player leaves undefined, against what the output defines.
needed=$(nm -u --format=just-symbols "$player" | sort -u)
defined=$(nm --defined-only --format=just-symbols "$output" 2>/dev/null | sort -u)
crossing=$(comm -12 <(echo "$needed") <(echo "$defined") | grep -v '^DW\.ref\.' || true)
echo "symbols libvornquix_player.a needs from libvornquix_output.a:"
if [ -n "$crossing" ]; then
    echo "$crossing" | c++filt | sed 's/^/  /'
    status=1
else
    echo "  none"
fi
[ "$status" -eq 0 ] && echo "check-state: ok" || echo "check-state: FAILED"
exit "$status"
