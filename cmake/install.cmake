# What `cmake --install` puts where a Debian system expects it: programs in
# bin, the libraries in the library folder (multiarch under /usr), the header
# in include/vornquix, pkg-config and CMake package files beside the
# libraries, manual pages in share/man/man1 and man3.
include(CMakePackageConfigHelpers)

set(vornquix_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vornquix")

install(TARGETS vornquix_shared vornquix_static EXPORT vornquix-targets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES include/vornquix/vornquix.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vornquix")
install(EXPORT vornquix-targets NAMESPACE vornquix:: DESTINATION "${vornquix_cmake_dir}")

configure_package_config_file(cmake/vornquix-config.cmake.in "${PROJECT_BINARY_DIR}/vornquix-config.cmake"
    INSTALL_DESTINATION "${vornquix_cmake_dir}")
# Since 0.1 a release only adds to the API: any later 0.x fits a request.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/vornquix-config-version.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/vornquix-config.cmake" "${PROJECT_BINARY_DIR}/vornquix-config-version.cmake"
    DESTINATION "${vornquix_cmake_dir}")

# vornquix.pc names the prefix it is installed under (also one given with
# `cmake --install --prefix`), so it is written at install time.
set(vornquix_pc "${PROJECT_BINARY_DIR}/vornquix.pc")
install(CODE "
    set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PC_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/vornquix.pc.in\" \"${vornquix_pc}\" @ONLY)
")
install(FILES "${vornquix_pc}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The programs for users; they find the library beside them.
foreach(program vornquix vornquix-render vornquix-play vornquix-capture)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
endforeach()

# The tools' pages in section 1, the library's in section 3.
foreach(section 1 3)
    file(GLOB man_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/man/*.${section}")
    if(man_pages)
        install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
    endif()
endforeach()
