# What `cmake --install` puts where a Debian system expects it: programs in
# bin, the libraries in the library folder (multiarch under /usr), the header
# in include/vornquix, pkg-config and CMake package files beside the
# libraries, manual pages in share/man/man1 and man3, and what a desktop
# needs of the programs (menu entries, icon, AppStream metainfo, the XM MIME
# type, bash completions) in share. Three components, the three Debian
# packages of cmake/package.cmake: Runtime (the shared library), Development
# (header, archive, pkg-config and CMake files, the library's manual page)
# and Programs (the rest).
include(CMakePackageConfigHelpers)

set(vornquix_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vornquix")

install(TARGETS vornquix_shared vornquix_static EXPORT vornquix-targets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
install(FILES include/vornquix/vornquix.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vornquix" COMPONENT Development)
install(EXPORT vornquix-targets NAMESPACE vornquix:: DESTINATION "${vornquix_cmake_dir}" COMPONENT Development)

configure_package_config_file(cmake/vornquix-config.cmake.in "${PROJECT_BINARY_DIR}/vornquix-config.cmake"
    INSTALL_DESTINATION "${vornquix_cmake_dir}")
# Since 0.1 a release only adds to the API: any later 0.x fits a request.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/vornquix-config-version.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/vornquix-config.cmake" "${PROJECT_BINARY_DIR}/vornquix-config-version.cmake"
    DESTINATION "${vornquix_cmake_dir}" COMPONENT Development)

# vornquix.pc names the prefix it is installed under (also one given with
# `cmake --install --prefix`), so it is written at install time.
set(vornquix_pc "${PROJECT_BINARY_DIR}/vornquix.pc")
install(CODE "
    set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PC_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/vornquix.pc.in\" \"${vornquix_pc}\" @ONLY)
" COMPONENT Development)
install(FILES "${vornquix_pc}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT Development)

# The programs for users. Under another prefix than /usr they find the
# library beside them; under /usr it is where the system looks anyway.
set(vornquix_programs vornquix vornquix-render vornquix-play vornquix-capture)
foreach(program ${vornquix_programs})
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Programs)
        if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
            set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
        endif()
    endif()
endforeach()

# The tools' pages in section 1, with the programs; the library's in
# section 3, with its development files.
foreach(section 1 3)
    file(GLOB man_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/man/*.${section}")
    if(man_pages)
        if(section STREQUAL "1")
            set(component Programs)
        else()
            set(component Development)
        endif()
        install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT ${component})
    endif()
endforeach()

set(desktop "${PROJECT_SOURCE_DIR}/packaging")
install(FILES "${desktop}/org.vornquix.Vornquix.desktop" "${desktop}/org.vornquix.VornquixPlay.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT Programs)
install(FILES "${desktop}/vornquix.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
    COMPONENT Programs)
install(FILES "${desktop}/org.vornquix.Vornquix.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo"
    COMPONENT Programs)
# Merged into the system's MIME database by shared-mime-info's trigger.
install(FILES "${desktop}/vornquix-mime.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages"
    RENAME vornquix.xml COMPONENT Programs)
# bash-completion loads a command's completion from a file of its name.
foreach(program ${vornquix_programs})
    install(FILES "${desktop}/vornquix.bash-completion" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME ${program} COMPONENT Programs)
endforeach()

include(cmake/package.cmake)
