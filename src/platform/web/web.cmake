# The page: the player, the output stream and the visuals compiled to
# WebAssembly over the browser's platform layer in this folder, and the
# page's own HTML and JavaScript from web/; and the npm package: the library
# alone as WebAssembly under the package's JavaScript from web/npm.
# Included by src/CMakeLists.txt when Emscripten builds.
set(VORNQUIX_WEB_PAGE_DIR "${PROJECT_BINARY_DIR}/page" CACHE PATH "Where the web build writes the page")
set(VORNQUIX_WEB_PACKAGE_DIR "${VORNQUIX_WEB_PAGE_DIR}/npm" CACHE PATH "Where the web build writes the npm package")

file(GLOB web_engine_sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/player/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/output/*.cpp")
# The page pulls frames itself: no output stream, no ring feeder, no mixer
# thread.
list(FILTER web_engine_sources EXCLUDE REGEX "output/(stream|feeder)\\.cpp$")
file(GLOB web_visuals_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/visuals/*.cpp")
file(GLOB web_platform_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/platform/web/*.cpp")
# The app's frame loop, pictures and module rules, with the page's entry in
# place of the desktop's. Of the native platform layer, only the clock and
# the error text carry over.
add_executable(vornquix ${web_engine_sources} ${web_visuals_sources} ${web_platform_sources}
    "${CMAKE_CURRENT_SOURCE_DIR}/api/vornquix.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/app/presentation.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/app/page.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/platform/clock.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/platform/display_error.cpp")
target_include_directories(vornquix PRIVATE app player output visuals platform platform/web
    "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(vornquix PRIVATE vornquix_data)
# EM_ASM names its arguments $0, $1, ...
target_compile_options(vornquix PRIVATE "SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/platform/web/compat.h"
    -Wno-dollar-in-identifier-extension)
# WebAssembly's 128-bit SIMD, off: measured with bench/compare-page, it
# left the page's mixing time where it was (the mixer is a tenth of a
# per cent of a core; the drawing takes the rest).
option(VORNQUIX_WASM_SIMD "Build the page with WebAssembly SIMD" OFF)
if(VORNQUIX_WASM_SIMD)
    target_compile_options(vornquix PRIVATE -msimd128)
    target_link_options(vornquix PRIVATE -msimd128)
endif()
# The pictures' immediate mode goes through gl_web.h.
set_source_files_properties(${web_visuals_sources} PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_CURRENT_SOURCE_DIR}/platform/web/gl_web.h")

set(web_exports _main _malloc _free _page_load_embedded _page_load_module _page_report_error _page_report_name
    _page_report_orders _page_report_channels _page_report_repair_count _page_report_repair _page_report_warning_count
    _page_report_warning _page_block_frames _page_render
    _page_rendered_frames _page_position _page_position_seconds _page_frames _page_duration _page_seek
    _page_set_loop _page_set_levels _page_channel_peak _page_pattern _page_pattern_rows _page_row_text
    _page_test_frame)
list(JOIN web_exports "," web_exports_text)
target_link_options(vornquix PRIVATE
    -sENVIRONMENT=web
    -sLEGACY_GL_EMULATION=1 -sGL_UNSAFE_OPTS=0 -sMAX_WEBGL_VERSION=1
    -sALLOW_MEMORY_GROWTH=1
    "-sEXPORTED_FUNCTIONS=${web_exports_text}"
    "-sEXPORTED_RUNTIME_METHODS=UTF8ToString")
set_target_properties(vornquix PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${VORNQUIX_WEB_PAGE_DIR}")

foreach(page_file index.html vornquix-page.js sw.js manifest.webmanifest icon.svg)
    configure_file("${PROJECT_SOURCE_DIR}/web/${page_file}" "${VORNQUIX_WEB_PAGE_DIR}/${page_file}" COPYONLY)
endforeach()
# The page plays through the npm package's audio processor and queue.
foreach(page_file vornquix-worklet.mjs vornquix-queue.mjs)
    configure_file("${PROJECT_SOURCE_DIR}/web/npm/${page_file}" "${VORNQUIX_WEB_PAGE_DIR}/${page_file}" COPYONLY)
endforeach()

# The npm package: the library's C API, nothing of the show, as an ES module
# factory that finds its .wasm beside itself (import.meta.url). 64-bit
# integers cross as BigInt; the library reads no files here.
set(package_exports _malloc _free)
file(STRINGS "${PROJECT_SOURCE_DIR}/include/vornquix/vornquix.h" api_lines REGEX "^VQ_API ")
foreach(line IN LISTS api_lines)
    string(REGEX MATCH "vq_[a-z0-9_]+\\(" name "${line}")
    string(REPLACE "(" "" name "${name}")
    if(name AND NOT name MATCHES "_(load_file|load_callbacks)$")
        list(APPEND package_exports "_${name}")
    endif()
endforeach()
list(JOIN package_exports "," package_exports_text)
add_executable(vornquix_package ${web_engine_sources} "${CMAKE_CURRENT_SOURCE_DIR}/api/vornquix.cpp")
target_include_directories(vornquix_package PRIVATE player output "${PROJECT_SOURCE_DIR}/include")
target_link_libraries(vornquix_package PRIVATE vornquix_data)
target_compile_options(vornquix_package PRIVATE "SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/platform/web/compat.h")
target_link_options(vornquix_package PRIVATE
    -sENVIRONMENT=web,worker -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createCore
    -sALLOW_MEMORY_GROWTH=1 -sWASM_BIGINT=1 -sFILESYSTEM=0
    "-sEXPORTED_FUNCTIONS=${package_exports_text}"
    "-sEXPORTED_RUNTIME_METHODS=UTF8ToString")
set_target_properties(vornquix_package PROPERTIES OUTPUT_NAME vornquix-core SUFFIX ".mjs"
    RUNTIME_OUTPUT_DIRECTORY "${VORNQUIX_WEB_PACKAGE_DIR}")
configure_file("${PROJECT_SOURCE_DIR}/web/npm/package.json.in" "${VORNQUIX_WEB_PACKAGE_DIR}/package.json" @ONLY)
foreach(package_file vornquix.mjs vornquix-queue.mjs vornquix-worklet.mjs vornquix.d.ts README.md)
    configure_file("${PROJECT_SOURCE_DIR}/web/npm/${package_file}" "${VORNQUIX_WEB_PACKAGE_DIR}/${package_file}"
        COPYONLY)
endforeach()
