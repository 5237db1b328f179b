#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need,
# skipping what is already there. Runs as root, or through sudo.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    libsdl2-dev libgl-dev libglu1-mesa-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libosmesa6-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-apps imagemagick xdotool
    ffmpeg tmux sox alsa-utils  # the capture's encoder; the player's and the renderer's end-to-end tests
    libsndfile1-dev libcli11-dev  # the renderer's sound files; the programs' one argument parser
    libpulse-dev pulseaudio pulseaudio-utils  # the sound-server device; its tests and measure-sync.sh
    weston  # the Wayland run of the tests
    openmpt123 xmp valgrind  # bench/compare-peers measures against these
    libopenmpt-dev linux-perf  # bench/openmpt-rows (rows against libopenmpt); cycles in bench/compare-peers
    abi-dumper abi-compliance-checker universal-ctags  # the library's ABI check against 0.1.0 (ctest library_abi;
                                                       # abi-dumper runs ctags but does not depend on one)
    clang libclang-rt-14-dev  # the fuzz targets (scripts/sanitize.sh)
    emscripten chromium       # the web page and its browser tests (scripts/web.sh)
    brotli                    # the page's .br copies (scripts/web.sh build)
    dpkg-dev appstream desktop-file-utils shared-mime-info  # the Debian packages and their test
    file  # cpack's Debian generator (ctest packages) reads the binaries' types with it
    g++-mingw-w64-x86-64-posix wine wine64 python3  # the Windows build and its tests under Wine (scripts/windows.sh)
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev  # the GStreamer plugin (bindings/gstreamer)
    # Its tests (tests/scripts/gstreamer.sh, gstreamer_pipelines): gst-inspect-1.0 and gst-launch-1.0,
    # gst-discoverer-1.0, decodebin and audioconvert, wavenc, and the module decoders vornquix must win over.
    gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad
    python3-pytest python3-numpy  # the Python module's tests (tests/scripts/python.sh) and its NumPy arrays
)
# Node.js and npm drive the browser tests; a machine that has them from
# elsewhere keeps its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core for the browser tests (and TypeScript, which compiles a use
# of the npm package against its types), in the project's own folder, as the
# lock file pins it. It drives Debian's Chromium: no browser is downloaded.
web_tests="$(dirname "$0")/../web/test"
if [ ! -d "$web_tests/node_modules/puppeteer-core" ] || [ ! -x "$web_tests/node_modules/.bin/tsc" ]; then
    echo "setup: installing the browser tests' node modules in web/test"
    (cd "$web_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
