# Debian packages of the install's components, made by CPack (run by
# scripts/package.sh): libvornquix0 (the shared library), libvornquix-dev
# (what a program needs to build against it), vornquix (the programs),
# python3-vornquix (the Python module) and, where the plugin is built,
# gstreamer1.0-vornquix (the GStreamer plugin).
# Each package's dependencies on other packages come from its binaries
# (dpkg-shlibdeps); the library's own packages depend on one another at the
# same version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornquix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The vornquix developers")
set(CPACK_PACKAGE_CONTACT "The vornquix developers <vornquix@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Programs Python)
get_property(vornquix_gstreamer_plugin GLOBAL PROPERTY VORNQUIX_GSTREAMER_PLUGIN)
if(vornquix_gstreamer_plugin)
    list(APPEND CPACK_COMPONENTS_ALL GStreamer)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)  # the debugging symbols stay in the build
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' libvornquix.so.0 is the one being packaged, not one installed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvornquix0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvornquix-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vornquix)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION sound)
# vornquix-capture hands its frames to ffmpeg.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "ffmpeg")
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-vornquix)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION sound)
# Pure Python: one package for every architecture, its bytecode compiled on
# the machine (and removed with it) as Debian's Python packages do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vornquix)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/python3-vornquix/postinst;${PROJECT_SOURCE_DIR}/packaging/python3-vornquix/prerm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
cpack_add_component(Runtime DISPLAY_NAME "vornquix library"
    DESCRIPTION "XM module player library (shared library)
libvornquix loads XM (Extended Module) songs and renders them as 16-bit or
float stereo frames at 8,000 to 192,000 Hz with its own module player and
software mixer.")
cpack_add_component(Development DISPLAY_NAME "vornquix library, development files" DEPENDS Runtime
    DESCRIPTION "XM module player library (development files)
The C header, the static library, pkg-config and CMake package files for
building programs against libvornquix.")
cpack_add_component(Programs DISPLAY_NAME "vornquix" DEPENDS Runtime
    DESCRIPTION "audiovisual presentation and XM module tools
vornquix plays an XM song with its own module player and mixer and draws
particle scenes that follow the song position you hear. With it come
vornquix-play (plays XM modules in a terminal), vornquix-render (renders
a module to WAV, FLAC, Ogg Vorbis or Opus) and vornquix-capture (records
the presentation to a video).")
cpack_add_component(Python DISPLAY_NAME "vornquix for Python" DEPENDS Runtime
    DESCRIPTION "XM module player library (Python module)
import vornquix: load XM modules and render them to bytes or NumPy arrays,
block by block, with seeking, channel levels and pattern text, through
libvornquix (ctypes; nothing compiled).")
cpack_add_component(GStreamer DISPLAY_NAME "vornquix GStreamer plugin" DEPENDS Runtime
    DESCRIPTION "XM module decoder for GStreamer
vornquixdec and an XM type finder, ranked so that playbin and decodebin
(and the players built on them) play XM files with libvornquix.")
